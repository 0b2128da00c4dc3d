// Prediction from a stored fit: means for new rows and, on request, intervals.
#ifndef TPX_PREDICT_PREDICT_HPP
#define TPX_PREDICT_PREDICT_HPP

#include "../third_party.hpp"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "../checkpoint.hpp"
#include "../errors.hpp"
#include "../linalg/linalg.hpp"
#include "../model/geometry.hpp"
#include "../finite.hpp"
#include "../model/groups.hpp"
#include "../model/kernel.hpp"
#include "../model/candidates.hpp"
#include "../model/kernel_column.hpp"
#include "../model/prediction_cache.hpp"
#include "../model/replicates.hpp"
#include "../model/statistics.hpp"
#include "intervals.hpp"
#include "kept_factor.hpp"
#include "local_scale.hpp"

namespace tpx {

// A fit object as stored. The optional elements (null when absent) are used
// when their sizes fit and rebuilt otherwise; nothing is copied.
struct StoredFit {
  int p;
  const arma::mat& X_train;
  const arma::vec& y_train;
  const arma::vec& w;
  double theta;
  double q;
  double nugget;
  const arma::vec* scores;    // needed for intervals only
  const arma::mat* Xw_train;
  const arma::mat* R;
  const arma::vec* d;
  const arma::vec* Rd;        // only its length is checked
  const arma::vec* dInv;
  const arma::vec* v;
  const arma::vec* b;
};

struct Prediction {
  arma::vec mean;
  arma::vec lower;                      // NaN where a type writes nothing
  arma::vec upper;
  std::vector<IntervalList> intervals;  // one list per new point
};

// The checks that come before the fit object is looked at.
inline void check_prediction_arguments(double alpha, int interval_type, double score_quantile) {
  if (!(alpha > 0.0 && alpha < 1.0)) throw ArgumentError("alpha must be in (0, 1)");
  if (static_cast<unsigned>(interval_type) > 4u) {
    throw ArgumentError("interval_type must be 0 or an integer in 1:4");
  }
  if (interval_type == 1 && !(is_finite(score_quantile) && score_quantile >= 0.0)) {
    throw ArgumentError("score_quantile must be finite and nonnegative for interval type 1");
  }
}

namespace detail {

// Everything prediction reads, checked, with missing pieces rebuilt; points
// either into the stored fit or into the rebuilt members.
struct ResolvedModel {
  arma::uword n = 0;
  double s = 0.0;  // theta^(2q)
  const arma::mat* Xw_train = nullptr;
  const arma::mat* R = nullptr;
  const arma::vec* d = nullptr;
  const arma::vec* dInv = nullptr;
  const arma::vec* v = nullptr;
  const arma::vec* b = nullptr;
  arma::mat Xw_rebuilt, R_rebuilt;
  arma::vec d_rebuilt;
  PredictionCache cache_rebuilt;

  ResolvedModel() = default;
  ResolvedModel(const ResolvedModel&) = delete;
  ResolvedModel& operator=(const ResolvedModel&) = delete;
};

inline bool has_length(const arma::vec* x, arma::uword n) { return x != nullptr && x->n_elem == n; }

// The columns of new and training rows agree with each other and with fit$p.
inline void check_columns(const StoredFit& f, const arma::mat& newdata) {
  if (newdata.n_cols != f.X_train.n_cols) {
    throw ArgumentError("newdata must have the same number of columns as training data");
  }
  if (static_cast<arma::sword>(f.X_train.n_cols) != f.p) {
    throw ArgumentError("fit$p does not match training data columns");
  }
}

// R itself is rebuilt only when something needs it: intervals that are
// neither pooled nor served by a kept factor (`no_R`), or missing d or cache
// vectors.
inline void rebuild_kernel_matrix(const StoredFit& f, ResolvedModel& m) {
  const arma::uword n = f.X_train.n_rows;
  // The fit's own route (distances from X and w, kernel on one triangle), so
  // a rebuilt matrix has the fit's bits, whatever the thread count.
  m.R_rebuilt.set_size(n, n);
  weighted_dist2_upper(m.R_rebuilt, f.X_train, f.w);
  linalg::fill_kernel(m.R_rebuilt, m.R_rebuilt, f.theta, f.q, f.nugget, 1);
  m.R = &m.R_rebuilt;
}

inline void resolve_model(const StoredFit& f, const arma::mat& newdata, IntervalType type,
                          ResolvedModel& m, bool no_R = false) {
  const arma::uword n = f.X_train.n_rows;
  check_columns(f, newdata);
  if (!is_positive_finite(f.q)) throw ArgumentError("fit$q must be finite and positive");
  m.s = theta_scaling(f.theta, f.q);
  // Nothing can be predicted from an empty training set, and the weights
  // scale the columns one by one.
  if (n == 0) throw ArgumentError("fit$X_train must have at least one row");
  if (f.w.n_elem != f.X_train.n_cols) {
    throw ArgumentError("fit$w must have one weight per training data column");
  }
  if (type != IntervalType::None && !has_length(f.scores, n)) {
    throw ArgumentError("scores length mismatch in fit object");
  }
  if (type != IntervalType::None && type != IntervalType::Band && f.y_train.n_elem != n) {
    throw ArgumentError("y_train length mismatch in fit object");
  }
  m.n = n;

  if (f.Xw_train != nullptr && f.Xw_train->n_rows == n && f.Xw_train->n_cols == f.X_train.n_cols) {
    m.Xw_train = f.Xw_train;
  } else {
    m.Xw_rebuilt = weighted_inputs(f.X_train, f.w);
    m.Xw_train = &m.Xw_rebuilt;
  }
  check_kernel_shape(f.theta, f.q);
  const bool has_cache =
      has_length(f.Rd, n) && has_length(f.dInv, n) && has_length(f.v, n) && has_length(f.b, n);
  // The mean alone needs no n x n matrix when d and the cache are stored.
  const bool needs_R =
      (type != IntervalType::None && !no_R) || !has_length(f.d, n) || !has_cache;
  if (f.R != nullptr && f.R->n_rows == n && f.R->n_cols == n) {
    m.R = f.R;
  } else if (needs_R) {
    rebuild_kernel_matrix(f, m);
  }
  if (has_length(f.d, n)) {
    m.d = f.d;
  } else {
    m.d_rebuilt = m.s * base_d_vector(*m.R);
    m.d = &m.d_rebuilt;
  }
  if (has_cache) {
    m.dInv = f.dInv;
    m.v = f.v;
    m.b = f.b;
  } else {
    m.cache_rebuilt = build_prediction_cache(f.y_train, *m.R, *m.d);
    m.dInv = &m.cache_rebuilt.dInv;
    m.v = &m.cache_rebuilt.v;
    m.b = &m.cache_rebuilt.b;
  }
}

// One training row: its d would be 1 / (an empty row sum), so the mean is
// taken at its limit, the one response, everywhere; no row can be left out
// for an interval.
inline Prediction predict_one_row(const StoredFit& f, const arma::mat& newdata,
                                  IntervalType type) {
  check_columns(f, newdata);
  if (f.y_train.n_elem != 1) throw ArgumentError("y_train length mismatch in fit object");
  if (type != IntervalType::None) {
    throw ArgumentError("intervals need at least two training rows; the fit has one");
  }
  Prediction out;
  out.mean.set_size(newdata.n_rows);
  out.mean.fill(f.y_train[0]);
  return out;
}

// New points are processed in column blocks of about this many doubles per
// n x block matrix, so the working set does not grow with m.
constexpr arma::uword kBlockElements = arma::uword(1) << 20;

// Columns of one block: B = 1 + D / theta^2 between training rows and the
// block's new points, then each column's kernel relative to its largest
// entry, (B_j / min B)^-q, and the factor (min B)^-q / theta^(2q) that gives
// back the unscaled kernel. The ratio keeps a far point's mean finite.
inline void relative_kernel_block(const arma::mat& Xw_train, const arma::mat& Xw_new,
                                  arma::uword first, double theta, double q, double s,
                                  int threads, arma::mat& Kt, arma::vec& factor) {
  const arma::uword c = Kt.n_cols;
  const linalg::NegativePower power(q);
  const double t = theta * theta;
  const std::ptrdiff_t cc = static_cast<std::ptrdiff_t>(c);
  parallel::for_items(cc, 1, threads, cc > 1, [&](std::ptrdiff_t col, int) {
    double* k = Kt.colptr(static_cast<arma::uword>(col));
    const arma::uword i = first + static_cast<arma::uword>(col);
    factor[col] = relative_kernel_column(Xw_train, Xw_new, i, t, power, k) / s;
  });
}

// The intervals of a fit with tied rows through the pooled system of
// replicates.hpp: one n x n factorisation over the distinct inputs, and at a
// new point one candidate per distinct input (its group left out whole),
// widened by each of its rows' scores.
// False when the fit has no ties to pool, or its pooled statistics fail
// (a fit object changed by hand): the N-row route then runs as before.
inline bool pooled_intervals(const StoredFit& f, const linalg::Options& options,
                             PooledIntervals& out) {
  const arma::uword N = f.X_train.n_rows;
  out.ties = find_tie_groups(f.X_train);
  if (!pools(&out.ties, N) || f.y_train.n_elem != N) return false;
  StatisticsWorkspace ws(distinct_count(&out.ties, N), options);
  ws.keep_factor = &out.U;
  try {
    compute_model_statistics(f.X_train, f.y_train, f.q,
                             Hyperparameters{f.theta, f.nugget, f.w}, ws, &out.ties);
  } catch (const NumericalError&) {
    return false;
  }
  out.rp = ws.reps;
  const PooledSystem& ps = ws.pool;
  const arma::uword n = out.rp.distinct();
  out.C.set_size(n, n);
  const int threads = linalg::usable_threads(options.threads);
  weighted_dist2_upper(out.C, ps.Xd, f.w, threads);
  linalg::fill_kernel(out.C, out.C, f.theta, f.q, 0.0, threads);
  out.md = out.rp.m % ps.delta;
  out.vhat = ps.vhat;
  out.beta = ps.beta;
  out.bp = (ps.bhat - ps.beta % ps.ybar * f.nugget) / out.rp.root;
  out.root_ybar = out.rp.root % ps.ybar;
  return true;
}

// At one new point, the model without each distinct input's group: kc the
// point's kernel column over all N rows, wc = B^-1 M^1/2 k and gc =
// C (M^1/2 ybar o wc) over the distinct inputs, den = k'd, num = k'v; the
// means into mu, the standard deviations into sd (one per distinct input).
// A singleton's candidate is the N-row route's leave-one-out one.
inline void pooled_candidates(const PooledIntervals& pi, const double* kc, const double* wc,
                              const double* gc, double den, double num, double sigma2, double s2,
                              double* mu, double* sd) {
  for (arma::uword a = 0; a < pi.rp.distinct(); ++a) {
    const double md = pi.md[a], beta = pi.beta[a];
    const double numm = num - md * gc[a] - wc[a] * (pi.vhat[a] - md * pi.bp[a]) / beta;
    const Candidate c = candidate(numm, den - md * kc[pi.rp.first[a]],
                                  (wc[a] * wc[a] * s2) / beta + sigma2);
    mu[a] = c.mu;
    sd[a] = c.sd;
  }
}

}  // namespace detail


// The fingerprint a kept IntervalFactor is made for: the elements the factor
// and the group operators are built from (the stored matrix when there is
// one, else what rebuilds it), and the path, kernel build and threads that
// set its bits. O(n^2) when the matrix is stored: a pass at memory speed.
inline std::uint64_t interval_factor_key(const StoredFit& f, const linalg::Options& options) {
  const arma::uword n = f.X_train.n_rows;
  Fingerprint h;
  h.add(f.X_train);
  h.add(f.y_train);
  h.add(f.w);
  h.add_number(f.theta);
  h.add_number(f.q);
  h.add_number(f.nugget);
  if (f.R != nullptr && f.R->n_rows == n && f.R->n_cols == n) {
    h.add(*f.R);
  } else {
    h.add_number(-1.0);
  }
  if (detail::has_length(f.d, n)) {
    h.add(*f.d);
  } else {
    h.add_number(-1.0);
  }
  h.add_number(options.backend == linalg::Backend::eigen ? 1.0 : 2.0);
  h.add_number(static_cast<double>(linalg::usable_threads(options.threads)));
  h.add_number(static_cast<double>(std::hash<std::string>{}(linalg::kernels().name)));
  return h.value();
}

// Rows of each block of predict() (the last may be shorter) for n training
// rows: O(n) columns, at least 64.
inline arma::uword prediction_block_rows(arma::uword n, arma::uword rows) {
  return std::min<arma::uword>(
      rows, std::max<arma::uword>(64, detail::kBlockElements / std::max<arma::uword>(n, 1)));
}

// One factorisation per call, whatever the number of rows: new points go
// through in blocks of prediction_block_rows() each, the checkpoint before
// every block. With `local`, the scores are adaptive ones and every half-width
// is also multiplied by the local scale at the point (for the candidates,
// without the row's group).
inline Prediction predict(const StoredFit& f, const arma::mat& newdata, double alpha,
                          int interval_type, double score_quantile,
                          const linalg::Options& options = linalg::Options(),
                          const Checkpoint& checkpoint = Checkpoint(),
                          const LocalScale* local = nullptr, IntervalFactor* kept = nullptr) {
  check_prediction_arguments(alpha, interval_type, score_quantile);
  const IntervalType type = static_cast<IntervalType>(interval_type);
  if (f.X_train.n_rows == 1) return detail::predict_one_row(f, newdata, type);
  IntervalFactor own;
  IntervalFactor& fac = kept != nullptr ? *kept : own;
  if (kept != nullptr && type != IntervalType::None) {
    const std::uint64_t key = interval_factor_key(f, options);
    if (fac.key != key) {
      fac = IntervalFactor();
      fac.key = key;
    }
  }
  detail::ResolvedModel m;
  // Intervals of a fit with tied rows go through the pooled system (kept
  // like the factor): R is then neither needed nor rebuilt.
  bool pool = false;
  if (type != IntervalType::None) {
    if (fac.has_pooled) {
      pool = true;
    } else {
      fac.pooled.ties = find_tie_groups(f.X_train);
      pool = pools(&fac.pooled.ties, f.X_train.n_rows);
    }
  }
  const bool band_factor = type == IntervalType::Band && fac.has_factor(f.X_train.n_rows);
  detail::resolve_model(f, newdata, type, m, pool || band_factor);
  const arma::uword n = m.n, rows = newdata.n_rows;
  const arma::vec &d = *m.d, &v = *m.v;
  const int threads = linalg::usable_threads(options.threads);
  const bool conformal = type != IntervalType::Band && type != IntervalType::None;

  Prediction out;
  out.mean.set_size(rows);
  if (type != IntervalType::None) {
    out.lower.set_size(rows);
    out.upper.set_size(rows);
    out.lower.fill(std::numeric_limits<double>::quiet_NaN());
    out.upper.fill(std::numeric_limits<double>::quiet_NaN());
    out.intervals.resize(rows);
  }
  if (rows == 0) return out;

  const std::uint64_t k = conformal_rank(static_cast<std::uint32_t>(n), alpha);
  if (type == IntervalType::Jackknife && (k == 0 || k > n)) {
    throw ArgumentError("k out of range in kth_smallest");
  }
  if (pool && !fac.has_pooled) {
    pool = detail::pooled_intervals(f, options, fac.pooled);
    fac.has_pooled = pool;
  }
  if (type != IntervalType::None && !pool && !band_factor && m.R == nullptr) {
    detail::rebuild_kernel_matrix(f, m);
  }
  if (type != IntervalType::None && !pool && !fac.has_factor(n)) {
    arma::mat U;
    detail::interval_factor(*m.R, options, U);
    if (conformal) {
      // while the whole factor is at hand
      fac.ties = detail::group_operators(f.X_train, *m.R, f.y_train, d, U, options);
    }
    GroupOperators ties = std::move(fac.ties);
    fac.set(std::move(U), options);
    if (conformal) {
      fac.ties = std::move(ties);
      fac.has_ties = true;
    }
  }
  if (conformal && !pool && !fac.has_ties) {
    // a kept factor made by a band call or by the fit: the tie groups'
    // operators are added (from the whole factor again, when there are ties)
    if (fac.U.n_elem) {
      fac.ties = detail::group_operators(f.X_train, *m.R, f.y_train, d, fac.U, options);
    } else if (!find_tie_groups(f.X_train).empty()) {
      fac.ties = detail::group_operators(f.X_train, *m.R, f.y_train, d, fac.tiled.full(), options);
    }
    fac.has_ties = true;
  }
  const PooledIntervals& pooled = fac.pooled;
  const arma::uword nd = pool ? pooled.rp.distinct() : 0;
  const GroupOperators none;
  const GroupOperators& ties = conformal && !pool ? fac.ties : none;
  const arma::mat Xw_new = weighted_inputs(newdata, f.w);
  if (local != nullptr && type != IntervalType::None) {
    if (local->base.n_elem != n) throw ArgumentError("local scale: one score per training row needed");
    if (!(local->bandwidth > 0.0)) throw ArgumentError("local scale: bandwidth must be positive");
  }
  const bool adaptive = local != nullptr && type != IntervalType::None;
  const arma::uvec ids = adaptive ? group_ids(pool ? pooled.ties : ties.tied, n) : arma::uvec();
  const double floor = adaptive ? scale_floor(local->base) : 0.0;

  const double one_plus_nugget = 1.0 + f.nugget;
  const double s2 = m.s * m.s;
  const arma::uword block = prediction_block_rows(n, rows);
  // the rows interval quantities live on: the distinct inputs when pooled
  const arma::uword ni = pool ? nd : n;
  arma::mat Kt(n, block), W(type == IntervalType::None ? 0 : ni, block);
  arma::mat G(conformal ? ni : 0, block), T(conformal ? ni : 0, block);
  arma::vec factor(block), den(block), num(block), var(block);
  // Per-thread candidate ends, allocated once.
  arma::mat lo_all(conformal ? n : 0, conformal ? threads : 0);
  arma::mat hi_all(conformal ? n : 0, conformal ? threads : 0);
  arma::mat t_all(conformal && !pool ? std::max<arma::uword>(ties.largest, 1) : 0,
                  conformal && !pool ? threads : 0);
  std::vector<arma::mat> slabs;  // the kept factor's solves
  // Per-thread means and standard deviations of the distinct inputs' candidates.
  arma::mat cand_all(conformal && pool ? nd : 0, conformal && pool ? 2 * threads : 0);
  // Per-thread distances, group sums and scales of the local scale.
  arma::mat local_all(adaptive ? n : 0, adaptive ? 4 * threads : 0);

  for (arma::uword first = 0; first < rows; first += block) {
    reach(checkpoint);
    const arma::uword c = std::min(rows - first, block);
    arma::mat Kc(Kt.memptr(), n, c, false, true);
    detail::relative_kernel_block(*m.Xw_train, Xw_new, first, f.theta, f.q, m.s, threads, Kc,
                                  factor);
    arma::vec dc(den.memptr(), c, false, true), nc(num.memptr(), c, false, true);
    linalg::gemv(dc, Kc, d, options.backend, linalg::Op::transpose);
    linalg::gemv(nc, Kc, v, options.backend, linalg::Op::transpose);
    for (arma::uword col = 0; col < c; ++col) out.mean[first + col] = nc[col] / dc[col];
    if (type == IntervalType::None) continue;

    // Back to the unscaled kernel for the interval quantities.
    for (arma::uword col = 0; col < c; ++col) {
      double* kc = Kc.colptr(col);
      for (arma::uword j = 0; j < n; ++j) kc[j] *= factor[col];
      dc[col] *= factor[col];
      nc[col] *= factor[col];
    }
    arma::mat Wc(W.memptr(), ni, c, false, true);
    if (pool) {
      // M^1/2 k over the distinct inputs; the numerator from the pooled v
      for (arma::uword col = 0; col < c; ++col) {
        const double* kc = Kc.colptr(col);
        double* wc = Wc.colptr(col);
        double s = 0.0;
        for (arma::uword a = 0; a < nd; ++a) {
          wc[a] = pooled.rp.root[a] * kc[pooled.rp.first[a]];
          s += wc[a] * pooled.vhat[a];
        }
        nc[col] = s;
      }
    } else {
      Wc = Kc;
    }
    const auto solve = [&](bool transpose) {
      return pool ? linalg::solve_with_factor(pooled.U, Wc, transpose, options.backend, threads)
                  : fac.solve(Wc, transpose, options, slabs);
    };
    if (!solve(true)) {
      throw NumericalError("Cholesky failed");
    }
    predictive_variances(Wc, one_plus_nugget, s2, var.memptr());
    if (type != IntervalType::Band &&
        !solve(false)) {
      throw NumericalError("Cholesky failed");
    }
    arma::mat Gc(G.memptr(), G.n_rows, c, false, true);
    if (conformal) {
      arma::mat Tc(T.memptr(), ni, c, false, true);
      if (pool) {
        for (arma::uword col = 0; col < c; ++col) Tc.col(col) = pooled.root_ybar % Wc.col(col);
        linalg::gemm(Gc, pooled.C, Tc, options.backend, threads);
      } else {
        for (arma::uword col = 0; col < c; ++col) Tc.col(col) = f.y_train % Wc.col(col);
        linalg::gemm(Gc, *m.R, Tc, options.backend, threads);
      }
    }
    const std::ptrdiff_t cc = static_cast<std::ptrdiff_t>(c);
    parallel::for_items(cc, 1, threads, cc > 1, [&](std::ptrdiff_t col, int slot) {
      const arma::uword i = first + static_cast<arma::uword>(col);
      const double* kc = Kc.colptr(static_cast<arma::uword>(col));
      const double* wc = Wc.colptr(static_cast<arma::uword>(col));
      const double* gc = conformal ? Gc.colptr(static_cast<arma::uword>(col)) : nullptr;
      IntervalList& list = out.intervals[i];
      if (factor[col] == 0.0) {
        // So far out that every kernel value underflows: the mean has its
        // limit, but the standard deviation is unbounded.
        out.lower[i] = -std::numeric_limits<double>::infinity();
        out.upper[i] = std::numeric_limits<double>::infinity();
        list.emplace_back(out.lower[i], out.upper[i]);
        return;
      }
      const double sigma2 = var[col];
      const arma::uword me = static_cast<arma::uword>(slot);
      double scale_all = 1.0;
      double* scale = nullptr;
      if (adaptive) {
        double* dist = local_all.colptr(4 * me);
        scale = local_all.colptr(4 * me + 3);
        point_dist2(*m.Xw_train, Xw_new, i, dist);
        scale_all = std::max(floor, local_scales_without(dist, local->base, ids, local->bandwidth,
                                                         local_all.colptr(4 * me + 1),
                                                         local_all.colptr(4 * me + 2), scale));
        for (arma::uword j = 0; j < n; ++j) scale[j] = std::max(scale[j], floor);
      }
      if (type == IntervalType::Band) {
        const auto band = band_interval(out.mean[i], sigma2, dc[col], score_quantile * scale_all);
        out.lower[i] = band.first;
        out.upper[i] = band.second;
        list.push_back(band);
        return;
      }
      arma::vec lo(lo_all.colptr(me), n, false, true), hi(hi_all.colptr(me), n, false, true);
      if (pool) {
        detail::pooled_candidates(pooled, kc, wc, gc, dc[col], nc[col], sigma2, s2,
                                  cand_all.colptr(2 * me), cand_all.colptr(2 * me + 1));
        const double* cmu = cand_all.colptr(2 * me);
        const double* csd = cand_all.colptr(2 * me + 1);
        for (arma::uword j = 0; j < n; ++j) {
          const arma::uword a = pooled.rp.id[j];
          const double h = csd[a] * (*f.scores)[j] * (scale ? scale[j] : 1.0);
          lo[j] = cmu[a] - h;
          hi[j] = cmu[a] + h;
        }
      } else {
        loo_candidates(d, v, *m.b, *m.dInv, *f.scores, kc, wc, gc, dc[col], nc[col], sigma2,
                       s2, lo, hi, scale);
        group_candidates(ties, d, *f.scores, kc, wc, gc, dc[col], nc[col], sigma2, s2,
                         t_all.colptr(me), lo, hi, scale);
      }
      if (type == IntervalType::Union) {
        list = union_intervals_inplace(lo, hi, k);
        return;
      }
      if (type == IntervalType::Hull) {
        const IntervalList P = union_intervals_inplace(lo, hi, k);
        if (P.empty()) return;
        out.lower[i] = P.front().first;
        out.upper[i] = P.back().second;
      } else {
        const auto ends = jackknife_interval_inplace(lo, hi, k);
        out.lower[i] = ends.first;
        out.upper[i] = ends.second;
      }
      list.emplace_back(out.lower[i], out.upper[i]);
    });
  }
  return out;
}

}  // namespace tpx

#endif
