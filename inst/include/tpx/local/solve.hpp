// One block of the local model: the exact system on the block's rows,
// factorised once, gives every member's leave-one-out mean and standard
// deviation (tie groups left out whole) and, for any other point, the mean
// and standard deviation of the block's model there.
//
// A block may be dealt into interleaved parts (see parts.hpp), each its own
// system on a quarter (say) of the rows: the block's mean at a point is the
// average of the parts' means, which averages their noise down, and its
// standard deviation the one of the point's own part, whose model holds the
// point's neighbours but, for a training row, not the row.
#ifndef TPX_LOCAL_SOLVE_HPP
#define TPX_LOCAL_SOLVE_HPP

#include "../third_party.hpp"
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "../errors.hpp"
#include "../linalg/factor.hpp"
#include "../linalg/kernel_power.hpp"
#include "../model/geometry.hpp"
#include "../model/groups.hpp"
#include "../model/kernel.hpp"
#include "../model/kernel_column.hpp"
#include "../model/statistics.hpp"
#include "near_sd.hpp"

namespace tpx {
namespace local {

struct LocalModel {
  double q;
  Hyperparameters h;
  // A point's standard deviation in its part: 0, from the part's whole
  // factor; otherwise from this many of the part's rows nearest the point
  // (see near_sd.hpp).
  arma::uword sd_near = 0;
};

// What a block's means need at any point, kept from its solve: each
// member's v and d in the system of its part, in members' order, and the
// number of parts the block was dealt into. O(block) numbers, no factor.
struct BlockMeans {
  arma::vec v, d;
  arma::uword parts = 1;
  // the length scale and nugget the block was solved at (the fit's, unless
  // it fell back: see solve_block_fallback())
  double theta = 0.0, nugget = 0.0;
  // With `factors`, each part's upper Cholesky factor too, for standard
  // deviations without factorising again: O(block^2 / parts) numbers.
  bool factors = false;
  std::vector<arma::mat> u;
};

// The factors a fit kept, per block and part, owned by the fit's session.
struct KeptFactors {
  std::vector<std::vector<arma::mat>> blocks;
  double bytes() const {
    double total = 0.0;
    for (const auto& b : blocks) {
      for (const arma::mat& u : b) total += 8.0 * static_cast<double>(u.n_elem);
    }
    return total;
  }
};

// One part's model as its points need it: weighted rows, v and d, and the
// factor of its kernel matrix with its diagonal 1 + nugget (null when only
// means are wanted).
// With tied rows pooled, u is the pooled system's factor (replicates.hpp)
// over the part's `distinct` inputs, row first[a] and multiplicity root[a]^2
// each: a variance then comes from M^1/2 k over those.
struct PartModel {
  const arma::mat* Xw;
  const double* v;
  const double* d;
  const arma::mat* u;
  double r_diag;
  const arma::uword* first = nullptr;
  const double* root = nullptr;
  arma::uword distinct = 0;
};

// Points evaluated together, so that a part's factor is read once per
// batch rather than once per point.
constexpr arma::uword kPointBatch = 64;

// Buffers of one thread, reused from block to block.
struct BlockWorkspace {
  StatisticsWorkspace stats;
  arma::mat Xb, Xwb;
  arma::vec yb;
  arma::mat kc;  // kernel columns of a batch of points
  arma::mat kp;  // the same over a part's distinct inputs, when pooled
  Replicates reps;  // of a part whose kept factor is pooled
  arma::mat u;   // a part's upper Cholesky factor, kept by the statistics
  std::vector<double> factor, den;
  std::vector<double> kept;  // a part's kept v and d, for block_means()
  std::vector<std::vector<arma::uword>> parts;
  std::vector<arma::uword> mean_only, with_sd;
  NearWorkspace near;
  std::vector<char> skip;  // a training row's tie group in its part

  // The caller's path, on one thread: blocks run side by side instead.
  explicit BlockWorkspace(linalg::Options options = linalg::Options())
      : stats(0, single_thread(options)), factor(kPointBatch), den(kPointBatch) {
    stats.keep_factor = &u;
  }
  // The statistics point at this workspace's own factor, so a copy must not
  // keep pointing at the original's.
  BlockWorkspace(const BlockWorkspace& other)
      : stats(other.stats), factor(kPointBatch), den(kPointBatch) {
    stats.keep_factor = &u;
  }
  BlockWorkspace& operator=(const BlockWorkspace&) = delete;

  static linalg::Options single_thread(linalg::Options o) {
    o.threads = 1;
    return o;
  }
};

namespace detail {

// Mean of the part's model from a kernel column; den receives k'd.
inline double column_mean(const PartModel& pm, const double* col, arma::uword m, double& den) {
  double d = 0.0, num = 0.0;
  for (arma::uword j = 0; j < m; ++j) {
    d += col[j] * pm.d[j];
    num += col[j] * pm.v[j];
  }
  den = d;
  return num / d;
}

// Whether rows of X all hold one input (a part of them cannot leave one out).
inline bool one_input(const arma::mat& X, const std::vector<arma::uword>& rows) {
  for (std::size_t r = 1; r < rows.size(); ++r) {
    for (arma::uword j = 0; j < X.n_cols; ++j) {
      if (X(rows[r], j) != X(rows[0], j)) return false;
    }
  }
  return true;
}

// Deals the members into ws.parts by part_x; returns the number of parts,
// 1 when a part would have fewer than two distinct inputs.
inline arma::uword deal_parts(const arma::mat& X, const arma::uvec& members, arma::uword parts,
                              const std::vector<arma::uword>& part_x, BlockWorkspace& ws) {
  if (parts <= 1) return 1;
  ws.parts.resize(parts);
  for (auto& r : ws.parts) r.clear();
  for (const arma::uword r : members) ws.parts[part_x[r]].push_back(r);
  for (const auto& r : ws.parts) {
    if (r.size() < 2 || one_input(X, r)) return 1;
  }
  return parts;
}


// Means of one part's model at the clients ws.mean_only, and means and
// standard deviations at ws.with_sd (rows of Pw), each mean weighted by
// `share`. Variances come from the part's factor (R = U'U): (1 + nugget) -
// |U'^-1 k|^2 is the last pivot of R bordered by the point, accurate to the
// factor's rounding. Through R^-1 the same difference of two numbers near 1
// carries an error of order cond(R) eps, which on noise-free data (cond 1e9
// to 1e12) swamps the variance.
inline void evaluate_part(const PartModel& pm, const arma::mat& Pw, const arma::uvec& clients,
                          const LocalModel& model, double share, BlockWorkspace& ws, double* mu,
                          double* sd) {
  const arma::uword m = pm.Xw->n_rows;
  const double s = theta_scaling(model.h.theta, model.q);
  const linalg::NegativePower power(model.q);
  const double t = model.h.theta * model.h.theta;
  ws.kc.set_size(m, kPointBatch);
  for (const arma::uword c : ws.mean_only) {
    double den;
    relative_kernel_column(*pm.Xw, Pw, clients[c], t, power, ws.kc.colptr(0));
    mu[c] += share * column_mean(pm, ws.kc.colptr(0), m, den);
  }
  if (model.sd_near > 0) {
    ws.near.dist.resize(m);
    for (const arma::uword c : ws.with_sd) {
      double den;
      double* col = ws.kc.colptr(0);
      const double f = relative_kernel_column(*pm.Xw, Pw, clients[c], t, power, col);
      mu[c] += share * column_mean(pm, col, m, den);
      if (f == 0.0) {
        sd[c] = std::numeric_limits<double>::infinity();
        continue;
      }
      point_dist2(*pm.Xw, Pw, clients[c], ws.near.dist.data());
      double var = near_variance(*pm.Xw, col, f, nullptr, model.sd_near, model.h.theta,
                                 model.h.nugget, power, ws.near);
      if (var < 0.0) var = 0.0;
      sd[c] = std::sqrt(var) * s / (f * den);
    }
    return;
  }
  for (std::size_t first = 0; first < ws.with_sd.size(); first += kPointBatch) {
    const arma::uword nb = static_cast<arma::uword>(
        std::min<std::size_t>(kPointBatch, ws.with_sd.size() - first));
    for (arma::uword b = 0; b < nb; ++b) {
      const arma::uword c = ws.with_sd[first + b];
      double* col = ws.kc.colptr(b);
      ws.factor[b] = relative_kernel_column(*pm.Xw, Pw, clients[c], t, power, col);
      mu[c] += share * column_mean(pm, col, m, ws.den[b]);
    }
    const bool pooled = pm.root != nullptr;
    if (pooled) {
      ws.kp.set_size(pm.distinct, nb);
      for (arma::uword b = 0; b < nb; ++b) {
        const double* col = ws.kc.colptr(b);
        double* out = ws.kp.colptr(b);
        for (arma::uword a = 0; a < pm.distinct; ++a) out[a] = pm.root[a] * col[pm.first[a]];
      }
    }
    arma::mat tb(pooled ? ws.kp.memptr() : ws.kc.memptr(), pooled ? pm.distinct : m, nb, false,
                 true);
    linalg::solve_with_factor(*pm.u, tb, true, ws.stats.options.backend, 1);
    for (arma::uword b = 0; b < nb; ++b) {
      const arma::uword c = ws.with_sd[first + b];
      const double f = ws.factor[b];
      if (f == 0.0) {
        sd[c] = std::numeric_limits<double>::infinity();
        continue;
      }
      // the exact model's formula, with this point's scale f^2 (a view of
      // the column, not a copy)
      const arma::mat tcol(tb.colptr(b), tb.n_rows, 1, false, true);
      double var;
      predictive_variances(tcol, pm.r_diag, f * f, &var);
      if (var < 0.0) var = 0.0;
      sd[c] = std::sqrt(var) * s / (f * ws.den[b]);
    }
  }
}

// Member j of the part (rows of X in ws.Xb, weighted in ws.Xwb; its
// statistics S) as near_variance() gives its leave-out standard deviation:
// from the nearest rows other than its tie group, over the leave-out
// denominator R d less the group's terms (a tied row's kernel is 1).
inline double member_near_sd(const arma::mat& Pw, arma::uword i, arma::uword j,
                             const ModelStatistics& S, const LocalModel& model, double r_diag,
                             double s, const linalg::NegativePower& power, BlockWorkspace& ws) {
  const arma::uword m = ws.Xwb.n_rows;
  ws.near.dist.resize(m);
  ws.skip.assign(m, 0);
  point_dist2(ws.Xwb, Pw, i, ws.near.dist.data());
  double den = S.Rd[j] - r_diag * S.d[j];
  ws.skip[j] = 1;
  for (arma::uword g = 0; g < m; ++g) {
    if (g != j && ws.near.dist[g] == 0.0 && same_input(ws.Xb, g, j)) {
      ws.skip[g] = 1;
      den -= S.d[g];
    }
  }
  double var = near_variance(ws.Xwb, nullptr, 1.0, ws.skip.data(), model.sd_near, model.h.theta,
                             model.h.nugget, power, ws.near);
  if (var < 0.0) var = 0.0;
  return std::sqrt(var) * s / den;
}

}  // namespace detail

// Solves block `members` of (X, y) and writes, for each client, the mean and
// standard deviation of the block's model at it into mu[c], sd[c]. With
// `training`, clients are rows of X (Pw its weighted rows): a member gets its
// leave-one-out values, its tie group left out as a whole; otherwise clients
// are rows of Pw, new points. With `parts` above 1 the block is dealt into
// that many parts by part_x (of the rows of X), and a client's standard
// deviation comes from its part part_p (of the rows of Pw).
//
// With `keep` (not null), the block also keeps what its means need at any
// point: each member's v and d in its part's system, in members' order, and
// the number of parts it was dealt into (see block_means()).
inline void solve_block(const arma::mat& X, const arma::vec& y, const arma::mat& Pw,
                        bool training, const LocalModel& model, const arma::uvec& members,
                        const arma::uvec& clients, arma::uword parts,
                        const std::vector<arma::uword>& part_x,
                        const std::vector<arma::uword>& part_p, BlockWorkspace& ws, double* mu,
                        double* sd, BlockMeans* keep = nullptr, bool require_accurate = false) {
  if (members.n_elem < 2) throw ArgumentError("a block needs at least two rows");
  const arma::uword K = detail::deal_parts(X, members, parts, part_x, ws);
  if (keep != nullptr) {
    keep->theta = model.h.theta;
    keep->nugget = model.h.nugget;
    keep->parts = K;
    keep->v.set_size(members.n_elem);
    keep->d.set_size(members.n_elem);
    keep->u.clear();
  }
  const double share = 1.0 / static_cast<double>(K);
  for (arma::uword c = 0; c < clients.n_elem; ++c) {
    mu[c] = 0.0;
    sd[c] = std::numeric_limits<double>::quiet_NaN();
  }
  // the part's factor is copied out only for the sds that need it
  const bool near = model.sd_near > 0;
  ws.stats.keep_factor = near && !(keep != nullptr && keep->factors) ? nullptr : &ws.u;
  const double s = theta_scaling(model.h.theta, model.q);
  const linalg::NegativePower power(model.q);
  arma::uvec rows;
  for (arma::uword part = 0; part < K; ++part) {
    if (K == 1) rows = members; else rows = arma::uvec(ws.parts[part]);
    const arma::uword m = rows.n_elem;
    ws.Xb = X.rows(rows);
    ws.yb = y.elem(rows);
    ws.Xwb = weighted_inputs(ws.Xb, model.h.w);
    const TieGroups groups = find_tie_groups(ws.Xb);
    const ModelStatistics& S = compute_model_statistics(ws.Xb, ws.yb, model.q, model.h,
                                                        ws.stats, &groups);
    if (require_accurate && !accurate(S)) {
      throw NumericalError("a block's leave-one-out means lost their accuracy to cancellation");
    }
    if (keep != nullptr) {
      for (arma::uword j = 0; j < m; ++j) {
        const arma::uword at = K == 1 ? j : static_cast<arma::uword>(
            std::lower_bound(members.begin(), members.end(), rows[j]) - members.begin());
        keep->v[at] = S.v[j];
        keep->d[at] = S.d[j];
      }
      if (keep->factors) keep->u.push_back(ws.u);
    }
    ws.mean_only.clear();
    ws.with_sd.clear();
    for (arma::uword c = 0; c < clients.n_elem; ++c) {
      const arma::uword i = clients[c];
      if (training) {
        const arma::uword* at = std::lower_bound(rows.begin(), rows.end(), i);
        if (at != rows.end() && *at == i) {
          const arma::uword j = static_cast<arma::uword>(at - rows.begin());
          mu[c] += share * S.LOO_pred[j];
          sd[c] = near ? detail::member_near_sd(Pw, i, j, S, model, ws.stats.r_diag, s, power, ws)
                       : S.sd[j];
          continue;
        }
      }
      if (K == 1 || part_p[i] == part) ws.with_sd.push_back(c); else ws.mean_only.push_back(c);
    }
    PartModel pm{&ws.Xwb, S.v.memptr(), S.d.memptr(), &ws.u, ws.stats.r_diag};
    if (ws.stats.pooled) {
      pm.first = ws.stats.reps.first.memptr();
      pm.root = ws.stats.reps.root.memptr();
      pm.distinct = ws.stats.reps.distinct();
    }
    detail::evaluate_part(pm, Pw, clients, model, share, ws, mu, sd);
  }
}

// Doublings of the length scale a block's fallback tries before raising
// the nugget.
constexpr int kFallbackDoublings = 10;

// solve_block() at the fit's hyperparameters or, when its statistics fail
// there (a row far from the block's others keeps no kernel weight beyond
// itself), at the first that give accurate ones: the length scale doubled
// up to kFallbackDoublings times, then, at the fit's length scale, the
// nugget raised tenfold up to 10, as the exact model's fit falls back. The
// same rows fail alike at every call, so a prediction repeats the fit's
// fallback. Returns whether it fell back.
inline bool solve_block_fallback(const arma::mat& X, const arma::vec& y, const arma::mat& Pw,
                                 bool training, const LocalModel& model,
                                 const arma::uvec& members, const arma::uvec& clients,
                                 arma::uword parts, const std::vector<arma::uword>& part_x,
                                 const std::vector<arma::uword>& part_p, BlockWorkspace& ws,
                                 double* mu, double* sd, BlockMeans* keep = nullptr) {
  const auto attempt = [&](const LocalModel& m, bool strict) {
    try {
      solve_block(X, y, Pw, training, m, members, clients, parts, part_x, part_p, ws, mu, sd,
                  keep, strict);
      return true;
    } catch (const NumericalError&) {
      return false;
    }
  };
  if (attempt(model, false)) return false;
  LocalModel m = model;
  for (int k = 0; k < kFallbackDoublings; ++k) {
    m.h.theta *= 2.0;
    if (attempt(m, true)) return true;
  }
  m.h.theta = model.h.theta;
  for (double nugget = std::max(model.h.nugget, 1e-6) * 10.0; nugget <= 10.0; nugget *= 10.0) {
    m.h.nugget = nugget;
    if (attempt(m, true)) return true;
  }
  throw NumericalError(
      "a block's statistics stayed non-finite at longer length scales and larger nuggets");
}

// The means of a block's model at rows `clients` of Pw (weighted new
// points) from what its solve kept, with no factorisation: the average over
// its parts of sum(k v) / sum(k d), the same arithmetic as solve_block()'s,
// so the same bits. With sd, also each client's standard deviation from
// its part part_p, as solve_block() gives it: from `factors` (the parts'
// factors the fit kept) or else from its part's kernel matrix factorised
// again (the factor alone, not the statistics).
inline void block_kept(const arma::mat& X, const arma::mat& Pw, const LocalModel& model,
                       const arma::uvec& members, const BlockMeans& kept,
                       const std::vector<arma::mat>* factors,
                       const std::vector<arma::uword>& part_x,
                       const std::vector<arma::uword>& part_p, const arma::uvec& clients,
                       BlockWorkspace& ws, double* mu, double* sd) {
  const arma::uword K = kept.parts;
  if (kept.v.n_elem != members.n_elem || kept.d.n_elem != members.n_elem) {
    throw ArgumentError("a block's kept v and d must have one value per member");
  }
  if (factors != nullptr && factors->size() != K) {
    throw ArgumentError("a block's kept factors do not match its parts");
  }
  const double share = 1.0 / static_cast<double>(K);
  for (arma::uword c = 0; c < clients.n_elem; ++c) {
    mu[c] = 0.0;
    if (sd != nullptr) sd[c] = std::numeric_limits<double>::quiet_NaN();
  }
  if (ws.parts.empty()) ws.parts.resize(1);
  std::vector<arma::uword>& at = ws.parts[0];
  for (arma::uword part = 0; part < K; ++part) {
    at.clear();
    for (arma::uword k = 0; k < members.n_elem; ++k) {
      if (K == 1 || part_x[members[k]] == part) at.push_back(k);
    }
    const arma::uword m = static_cast<arma::uword>(at.size());

    ws.Xb.set_size(m, X.n_cols);
    ws.kept.resize(2 * m);
    double* v = ws.kept.data();
    double* d = v + m;
    for (arma::uword j = 0; j < m; ++j) {
      ws.Xb.row(j) = X.row(members[at[j]]);
      v[j] = kept.v[at[j]];
      d[j] = kept.d[at[j]];
    }
    ws.Xwb = weighted_inputs(ws.Xb, model.h.w);
    ws.mean_only.clear();
    ws.with_sd.clear();
    for (arma::uword c = 0; c < clients.n_elem; ++c) {
      if (sd != nullptr && (K == 1 || part_p[clients[c]] == part)) {
        ws.with_sd.push_back(c);
      } else {
        ws.mean_only.push_back(c);
      }
    }
    // without kept factors, only a part that gives some client's standard
    // deviation is factorised again (its rows as the solve had them, so the
    // same factor)
    // a part with tied rows was solved pooled when its rows had ties to
    // pool: its factor is the pooled system's
    bool pooled = false;
    if (!ws.with_sd.empty() || factors != nullptr) {
      const TieGroups ties = find_tie_groups(ws.Xb);
      pooled = pools(&ties, m);
      if (pooled) find_replicates(ties, m, ws.reps);
    }
    const arma::uword order = pooled ? ws.reps.distinct() : m;
    if (factors != nullptr &&
        ((*factors)[part].n_rows != order || (*factors)[part].n_cols != order)) {
      throw ArgumentError("a block's kept factor does not match its part");
    }
    const arma::mat* u = nullptr;
    if (!ws.with_sd.empty() && model.sd_near == 0) {
      if (factors != nullptr) {
        u = &(*factors)[part];
      } else if (pooled) {
        u = &pooled_kernel_factor(ws.Xb, ws.reps, model.q, model.h, ws.stats);
      } else {
        u = &kernel_factor(ws.Xb, model.q, model.h, ws.stats);
      }
    }
    PartModel pm{&ws.Xwb, v, d, u, 1.0 + model.h.nugget};
    if (pooled) {
      pm.first = ws.reps.first.memptr();
      pm.root = ws.reps.root.memptr();
      pm.distinct = ws.reps.distinct();
    }
    detail::evaluate_part(pm, Pw, clients, model, share, ws, mu, sd);
  }
}

}  // namespace local
}  // namespace tpx

#endif
