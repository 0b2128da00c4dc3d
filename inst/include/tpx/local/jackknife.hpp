// Jackknife+ intervals of the local model. With its layout and
// hyperparameters held, the local model without training row j (without
// j's tie group) differs from the whole one only in the blocks that hold j,
// and in each only in j's part: a point's candidate for row j is its
// blended mean and standard deviation with those parts' leave-group-out
// values in place of their own. Rows outside the point's blocks keep the
// point's own mean and standard deviation, so the n candidates of a point
// are its blocks' few thousand plus a shift and scale of the sorted scores,
// and the order statistics are found by counting, without forming all n.
#ifndef TPX_LOCAL_JACKKNIFE_HPP
#define TPX_LOCAL_JACKKNIFE_HPP

#include "../third_party.hpp"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "../errors.hpp"
#include "../linalg/factor.hpp"
#include "../linalg/kernel_power.hpp"
#include "../model/candidates.hpp"
#include "../model/geometry.hpp"
#include "../model/groups.hpp"
#include "../model/kernel.hpp"
#include "../model/kernel_column.hpp"
#include "../model/statistics.hpp"
#include "solve.hpp"

namespace tpx {
namespace local {

// One part's model as its leave-group-out candidates need it; reused from
// part to part on a thread.
struct PartCandidates {
  arma::mat Xw, R, U, kc, wc, gc, ywc;
  arma::vec y, d, v, b, dInv, den, num, var, factor;
  std::vector<arma::uword> rows, at;
  std::vector<double> t;
  GroupOperators ties;
  // with sds from the nearest rows: each row's tie group (its first row),
  // and a client's sd without each row
  std::vector<arma::uword> group_of;
  std::vector<double> near_sd, group_kd, group_var;
  NearWorkspace near;
  std::vector<char> skip, in_near;
};

// How each of a block's members moves a client's blended mean and standard
// deviation when it is left out: members x clients, in members' order.
struct BlockShifts {
  arma::mat mean, sd;
};

namespace detail {

// Ascending with NaN last.
inline bool nan_last(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// The length of the part of an ascending vector before its NaNs.
inline std::size_t before_nan(const std::vector<double>& x) {
  return static_cast<std::size_t>(
      std::partition_point(x.begin(), x.end(), [](double v) { return !std::isnan(v); }) -
      x.begin());
}

// The part's statistics, kernel matrix, factor (the one the statistics
// kept) and tie-group operators.
inline void prepare_part(const arma::mat& X, const arma::vec& y, const LocalModel& model,
                         BlockWorkspace& ws, PartCandidates& pc) {
  const arma::uword m = static_cast<arma::uword>(pc.rows.size());
  const arma::uvec rows(pc.rows);
  ws.Xb = X.rows(rows);
  pc.y = y.elem(rows);
  ws.stats.keep_factor = &ws.u;
  const TieGroups groups = find_tie_groups(ws.Xb);
  // the candidates below work on R's own factor, not the pooled system's
  struct Restore {
    StatisticsWorkspace& stats;
    ~Restore() { stats.allow_pooling = true; }
  } restore{ws.stats};
  ws.stats.allow_pooling = false;
  pc.group_of.resize(m);
  for (arma::uword j = 0; j < m; ++j) pc.group_of[j] = j;
  for (const arma::uvec& G : groups.groups) {
    for (const arma::uword j : G) pc.group_of[j] = G[0];
  }
  const ModelStatistics& S =
      compute_model_statistics(ws.Xb, pc.y, model.q, model.h, ws.stats, &groups);
  pc.d = S.d;
  pc.v = S.v;
  pc.b = S.b;
  pc.dInv = S.dInv;
  pc.R.set_size(m, m);
  weighted_dist2_upper(pc.R, ws.Xb, model.h.w);
  linalg::fill_kernel(pc.R, pc.R, model.h.theta, model.q, model.h.nugget, 1);
  // the statistics kept R's factor (ws.stats.keep_factor): no second one
  pc.U.swap(ws.u);
  pc.ties = tpx::detail::group_operators(ws.Xb, pc.R, pc.y, pc.d, pc.U, ws.stats.options);
  pc.t.resize(std::max<arma::uword>(pc.ties.largest, 1));
  pc.Xw = weighted_inputs(ws.Xb, model.h.w);
}

// With sds from the nearest rows (model.sd_near > 0): into pc.near_sd, the
// sd at client `col` of Pw of the part without each row's tie group, its
// kernel column kc (the kernel over s) and denominator den = kc'd given;
// returns the sd with every row. Only a group among the point's nearest
// rows moves the variance; every group moves the denominator.
inline double near_candidates(const arma::mat& Pw, arma::uword col, const double* kc, double den,
                              double s, const LocalModel& model,
                              const linalg::NegativePower& power, PartCandidates& pc) {
  const arma::uword m = pc.Xw.n_rows;
  NearWorkspace& nw = pc.near;
  nw.dist.resize(m);
  point_dist2(pc.Xw, Pw, col, nw.dist.data());
  const auto variance = [&](const char* skip) {
    return near_variance(pc.Xw, kc, s, skip, model.sd_near, model.h.theta, model.h.nugget, power,
                         nw);
  };
  const double whole = variance(nullptr);
  // the groups among the nearest rows
  pc.skip.assign(m, 0);
  for (const arma::uword j : nw.order) pc.skip[pc.group_of[j]] = 1;
  pc.in_near = pc.skip;
  // each group's kernel-weighted d
  std::vector<double>& group_kd = pc.group_kd;
  std::vector<double>& group_var = pc.group_var;
  group_kd.assign(m, 0.0);
  group_var.assign(m, whole);
  for (arma::uword j = 0; j < m; ++j) group_kd[pc.group_of[j]] += kc[j] * pc.d[j];
  for (arma::uword g = 0; g < m; ++g) {
    if (!pc.in_near[g]) continue;
    pc.skip.assign(m, 0);
    for (arma::uword j = 0; j < m; ++j) pc.skip[j] = pc.group_of[j] == g;
    group_var[g] = variance(pc.skip.data());
  }
  pc.near_sd.resize(m);
  for (arma::uword j = 0; j < m; ++j) {
    const arma::uword g = pc.group_of[j];
    pc.near_sd[j] = tpx::detail::candidate(0.0, den - group_kd[g], group_var[g]).sd;
  }
  return tpx::detail::candidate(0.0, den, whole).sd;
}

}  // namespace detail

// For block `members` of (X, y) and its clients (rows of Pw, weighted new
// points) with their blending weights (summing to one over a point's
// blocks), the shift of each client's blended mean and standard deviation
// when each member is left out with its tie group. The block's parts are
// dealt as solve_block() deals them; a client's standard deviation is its
// part part_p's, so only members of that part move it. With `precision`
// the blocks' sds blend by their precisions, and the sd shifts are shifts
// of the blended precision.
inline void block_shifts(const arma::mat& X, const arma::vec& y, const arma::mat& Pw,
                         const LocalModel& model, const arma::uvec& members,
                         const arma::uvec& clients, const double* weights, arma::uword parts,
                         const std::vector<arma::uword>& part_x,
                         const std::vector<arma::uword>& part_p, BlockWorkspace& ws,
                         PartCandidates& pc, BlockShifts& out, bool precision = false) {
  if (members.n_elem < 2) throw ArgumentError("a block needs at least two rows");
  const arma::uword K = detail::deal_parts(X, members, parts, part_x, ws);
  out.mean.zeros(members.n_elem, clients.n_elem);
  out.sd.zeros(members.n_elem, clients.n_elem);
  const double s = theta_scaling(model.h.theta, model.q);
  const double s2 = s * s;
  const linalg::NegativePower power(model.q);
  const double t = model.h.theta * model.h.theta;
  const double share = 1.0 / static_cast<double>(K);
  const linalg::Options& opt = ws.stats.options;
  for (arma::uword part = 0; part < K; ++part) {
    pc.rows.clear();
    pc.at.clear();
    for (arma::uword k = 0; k < members.n_elem; ++k) {
      if (K == 1 || part_x[members[k]] == part) {
        pc.rows.push_back(members[k]);
        pc.at.push_back(k);
      }
    }
    detail::prepare_part(X, y, model, ws, pc);
    const arma::uword m = static_cast<arma::uword>(pc.rows.size());
    for (arma::uword first = 0; first < clients.n_elem; first += kPointBatch) {
      const arma::uword nb = std::min<arma::uword>(kPointBatch, clients.n_elem - first);
      pc.kc.set_size(m, nb);
      pc.factor.set_size(nb);
      pc.den.set_size(nb);
      pc.num.set_size(nb);
      pc.var.set_size(nb);
      for (arma::uword c = 0; c < nb; ++c) {
        double* k = pc.kc.colptr(c);
        const double f =
            relative_kernel_column(pc.Xw, Pw, clients[first + c], t, power, k) / s;
        pc.factor[c] = f;
        // back to the unscaled kernel, as the exact model's candidates take it
        double den = 0.0, num = 0.0;
        for (arma::uword j = 0; j < m; ++j) {
          k[j] *= f;
          den += k[j] * pc.d[j];
          num += k[j] * pc.v[j];
        }
        pc.den[c] = den;
        pc.num[c] = num;
      }
      pc.wc = pc.kc;
      if (!linalg::solve_with_factor(pc.U, pc.wc, true, opt.backend, 1)) {
        throw NumericalError("Cholesky failed");
      }
      predictive_variances(pc.wc, 1.0 + model.h.nugget, s2, pc.var.memptr());
      if (!linalg::solve_with_factor(pc.U, pc.wc, false, opt.backend, 1)) {
        throw NumericalError("Cholesky failed");
      }
      pc.ywc = pc.wc;
      pc.ywc.each_col() %= pc.y;
      pc.gc.set_size(m, nb);
      linalg::gemm(pc.gc, pc.R, pc.ywc, opt.backend, 1);
      for (arma::uword c = 0; c < nb; ++c) {
        // beyond every kernel weight the point's interval is unbounded anyway
        if (pc.factor[c] == 0.0) continue;
        const arma::uword col = first + c;
        const double wt = weights[col];
        const bool own = K == 1 || part_p[clients[col]] == part;
        tpx::detail::Candidate whole =
            tpx::detail::candidate(pc.num[c], pc.den[c], pc.var[c]);
        const bool near = own && model.sd_near > 0;
        if (near) {
          whole.sd = detail::near_candidates(Pw, clients[col], pc.kc.colptr(c), pc.den[c], s,
                                             model, power, pc);
        }
        double* dm = out.mean.colptr(col);
        double* ds = out.sd.colptr(col);
        const auto emit = [&](arma::uword j, const tpx::detail::Candidate& found) {
          const arma::uword k = pc.at[j];
          tpx::detail::Candidate cand = found;
          if (near) cand.sd = pc.near_sd[j];
          dm[k] = wt * share * (cand.mu - whole.mu);
          if (!own) {
            ds[k] = 0.0;
          } else if (precision) {
            ds[k] = wt * (1.0 / (cand.sd * cand.sd) - 1.0 / (whole.sd * whole.sd));
          } else {
            ds[k] = wt * (cand.sd - whole.sd);
          }
        };
        const double* kc = pc.kc.colptr(c);
        const double* wc = pc.wc.colptr(c);
        const double* gc = pc.gc.colptr(c);
        each_loo_candidate(pc.d, pc.v, pc.b, pc.dInv, kc, wc, gc, pc.den[c], pc.num[c],
                           pc.var[c], s2, emit);
        each_group_candidate(pc.ties, pc.d, kc, wc, gc, pc.den[c], pc.num[c], pc.var[c], s2,
                             pc.t.data(), emit);
      }
    }
  }
}

// The k-th smallest (1-based) of the multiset
//   {a + sigma s : s in all} - {a + sigma s : s in out} + extra,
// each vector ascending with NaN last (out a sub-multiset of all, the same
// doubles); NaN when fewer than k of its values are numbers. O(log^2 n):
// counting, not forming, the shifted scores.
inline double kth_shifted(double a, double sigma, const std::vector<double>& all,
                          const std::vector<double>& out, const std::vector<double>& extra,
                          std::uint64_t k) {
  const auto below = [&](double t) {
    return [a, sigma, t](double s) { return a + sigma * s <= t; };
  };
  const auto count = [&](double t) -> std::uint64_t {
    const auto in_all = std::partition_point(all.begin(), all.end(), below(t)) - all.begin();
    const auto in_out = std::partition_point(out.begin(), out.end(), below(t)) - out.begin();
    const auto in_extra = std::partition_point(extra.begin(), extra.end(),
                                               [t](double x) { return x <= t; }) -
                          extra.begin();
    return static_cast<std::uint64_t>(in_all - in_out + in_extra);
  };
  // the smallest value of each kind whose count reaches k; the count only
  // grows along the numbers of each ascending vector
  double best = std::numeric_limits<double>::quiet_NaN();
  const std::size_t n_all = detail::before_nan(all), n_extra = detail::before_nan(extra);
  std::size_t lo = 0, hi = n_all;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (count(a + sigma * all[mid]) >= k) hi = mid; else lo = mid + 1;
  }
  if (lo < n_all) best = a + sigma * all[lo];
  lo = 0;
  hi = n_extra;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (count(extra[mid]) >= k) hi = mid; else lo = mid + 1;
  }
  if (lo < n_extra && !(extra[lo] >= best)) best = extra[lo];
  return best;
}

// Per-thread scratch of the point loop: O(n), allocated once.
struct PointScratch {
  std::vector<double> mean, sd;
  std::vector<char> seen;
  std::vector<arma::uword> touched;
  std::vector<double> out, lo, hi;
  explicit PointScratch(arma::uword n) : mean(n, 0.0), sd(n, 0.0), seen(n, 0) {}
};

// One slot of a point: its block and its column among the block's clients.
struct PointSlot {
  std::size_t block;
  arma::uword column;
};

// The jackknife+ ends of one point with blended mean mu and standard
// deviation sd: the (n + 1 - k)-th smallest lower end and the k-th smallest
// upper end of the n candidates, lower first. `sorted`: the n scores
// ascending; slots: the point's blocks with their shifts (of the precision
// with `precision`, see block_shifts()).
inline std::pair<double, double> point_ends(double mu, double sd, const arma::vec& scores,
                                            const std::vector<double>& sorted,
                                            const std::vector<arma::uvec>& members,
                                            const std::vector<BlockShifts>& shifts,
                                            const std::vector<PointSlot>& slots,
                                            std::uint64_t k, PointScratch& ws,
                                            bool precision = false) {
  ws.touched.clear();
  for (const PointSlot& slot : slots) {
    const arma::uvec& rows = members[slot.block];
    const double* dm = shifts[slot.block].mean.colptr(slot.column);
    const double* ds = shifts[slot.block].sd.colptr(slot.column);
    for (arma::uword r = 0; r < rows.n_elem; ++r) {
      const arma::uword j = rows[r];
      if (!ws.seen[j]) {
        ws.seen[j] = 1;
        ws.touched.push_back(j);
      }
      ws.mean[j] += dm[r];
      ws.sd[j] += ds[r];
    }
  }
  ws.out.clear();
  ws.lo.clear();
  ws.hi.clear();
  for (const arma::uword j : ws.touched) {
    const double m = mu + ws.mean[j];
    const double sd_j = precision ? 1.0 / std::sqrt(1.0 / (sd * sd) + ws.sd[j]) : sd + ws.sd[j];
    const double h = sd_j * scores[j];
    ws.out.push_back(scores[j]);
    // lower ends negated: the lower end is then a k-th smallest too
    ws.lo.push_back(-(m - h));
    ws.hi.push_back(m + h);
    ws.seen[j] = 0;
    ws.mean[j] = 0.0;
    ws.sd[j] = 0.0;
  }
  std::sort(ws.out.begin(), ws.out.end(), detail::nan_last);
  std::sort(ws.lo.begin(), ws.lo.end(), detail::nan_last);
  std::sort(ws.hi.begin(), ws.hi.end(), detail::nan_last);
  const double lower = -kth_shifted(-mu, sd, sorted, ws.out, ws.lo, k);
  const double upper = kth_shifted(mu, sd, sorted, ws.out, ws.hi, k);
  return {lower, upper};
}

}  // namespace local
}  // namespace tpx

#endif
