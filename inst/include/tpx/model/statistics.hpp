// Leave-one-out statistics of one set of hyperparameters: everything one
// objective evaluation computes, in one function.
#ifndef TPX_MODEL_STATISTICS_HPP
#define TPX_MODEL_STATISTICS_HPP

#include "../third_party.hpp"
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "../checkpoint.hpp"
#include "../errors.hpp"
#include "geometry.hpp"
#include "../finite.hpp"
#include "groups.hpp"
#include "hyperparameters.hpp"
#include "kernel.hpp"
#include "loo.hpp"
#include "replicates.hpp"
#include "../linalg/linalg.hpp"

namespace tpx {

struct ModelStatistics {
  arma::mat R;
  arma::vec d;
  arma::vec Rd;
  arma::vec dInv;
  arma::vec v;
  arma::vec b;
  double mu = 0.0;
  arma::vec LOO_pred;
  arma::vec scores;
  arma::vec sd;  // leave-one-out standard deviation behind each score
  double loo_mse = 0.0;
  // Largest (1 + nugget) d_i / o_i: how much the leave-one-out denominator
  // o_i, R d less the row's own term, loses to cancellation. A row far from
  // all others at the length scale has o_i near rounding of its own term and
  // a leave-one-out mean that is rounding error; times the machine epsilon
  // this bounds the relative error of the worst row's mean.
  double cancellation = 0.0;
};

// Statistics whose worst leave-one-out mean loses at most a millionth to
// cancellation: a fallback looks for these, since just past a failure the
// far row's mean is still mostly rounding error.
inline bool accurate(const ModelStatistics& S) {
  return S.cancellation * std::numeric_limits<double>::epsilon() <= 1e-6;
}

namespace detail {

// Mean of the squared residuals. The plain sum can overflow although the mean
// is representable (residuals near 1e154), so a running mean takes over then.
inline double mean_squared(const arma::vec& e) {
  const double n = static_cast<double>(e.n_elem);
  double sum = 0.0;
  for (double x : e) sum += x * x;
  const double plain = sum / n;
  if (is_finite(plain)) return plain;
  double m = 0.0;
  for (arma::uword k = 0; k < e.n_elem; ++k) {
    const double sq = e[k] * e[k];
    if (!is_finite(sq)) return plain;
    m += (sq - m) / static_cast<double>(k + 1);
  }
  return m;
}

}  // namespace detail

// Buffers of one fit, allocated once and reused by every evaluation: K is
// the distances, then the kernel matrix, then factor and inverse in place.
struct StatisticsWorkspace {
  linalg::Options options;
  arma::mat K;
  linalg::Workspace scratch;
  ModelStatistics S;  // S.R stays empty; the vectors keep their memory
  arma::vec r, o, resid, r_diag_vec;
  arma::vec residual, correction;  // of the refinement of v, and R v for the penalty
  double r_diag = 0.0;  // R's diagonal, 1 + nugget
  // When set, receives R's upper Cholesky factor (in its upper triangle)
  // before K is inverted, for callers that also need the factor; B's when
  // the last evaluation pooled tied rows (see replicates.hpp).
  arma::mat* keep_factor = nullptr;
  // Tied rows pooled by the last evaluation: K is then n x n over the
  // distinct inputs.
  bool pooled = false;
  // Callers that need R's own factor (keep_factor) turn pooling off.
  bool allow_pooling = true;
  Replicates reps;
  PooledSystem pool;

  explicit StatisticsWorkspace(arma::uword n, linalg::Options opt = linalg::Options())
      : options(opt), K(n, n), scratch(n) {}
  // K in the caller's n^2 doubles, which outlive the workspace.
  StatisticsWorkspace(arma::uword n, linalg::Options opt, double* memory)
      : options(opt), K(memory, n, n, false, true), scratch(n) {}
};

namespace detail {

// K's Cholesky factor (copied to ws.keep_factor when asked), then K^-1 in
// place: the one factorisation of an evaluation, with a checkpoint before
// each step.
inline void factor_and_invert(arma::mat& K, StatisticsWorkspace& ws, linalg::Backend backend,
                              int threads, const Checkpoint& checkpoint) {
  reach(checkpoint);
  if (!linalg::cholesky(K, backend, threads, ws.scratch)) throw NumericalError("Cholesky failed");
  if (ws.keep_factor != nullptr) *ws.keep_factor = K;
  reach(checkpoint);
  if (!linalg::inverse_from_factor(K, backend, threads, ws.scratch)) {
    throw NumericalError("Cholesky failed");
  }
}

// compute_model_statistics() for rows with ties, through the pooled system
// of replicates.hpp: K (n x n over the distinct inputs) is left holding B^-1
// above the diagonal and B below it. The same checks in the same order as
// the N-row route; R is singular with a zero nugget, as the factorisation
// there would find.
inline const ModelStatistics& pooled_model_statistics(const arma::mat& X, const arma::vec& y,
                                                      double q, const Hyperparameters& h,
                                                      StatisticsWorkspace& ws,
                                                      const TieGroups& groups,
                                                      const Checkpoint& checkpoint) {
  const arma::uword N = X.n_rows, p = X.n_cols;
  Replicates& rp = ws.reps;
  PooledSystem& ps = ws.pool;
  find_replicates(groups, N, rp);
  const arma::uword n = rp.distinct();
  if (ws.K.n_rows != n || ws.K.n_cols != n) ws.K.set_size(n, n);
  const int threads = linalg::usable_threads(ws.options.threads);
  const linalg::Backend backend = ws.options.backend;
  arma::mat& K = ws.K;
  ModelStatistics& S = ws.S;
  ws.pooled = true;
  const double g = h.nugget;

  ps.Xd.set_size(n, p);
  for (arma::uword a = 0; a < n; ++a) ps.Xd.row(a) = X.row(rp.first[a]);
  weighted_dist2_upper(K, ps.Xd, h.w, threads);
  check_kernel_shape(h.theta, q);
  linalg::fill_kernel(K, K, h.theta, q, 0.0, threads);  // C
  ws.r_diag = 1.0 + g;
  if (!pooled_base_d(K, rp, g, ps)) throw NumericalError("base d vector is not finite");
  const double s = theta_scaling(h.theta, q);
  ps.delta *= s;
  ps.off *= s;
  ps.rho = ps.off + (rp.m + g) % ps.delta;

  ps.ybar.zeros(n);
  for (arma::uword i = 0; i < N; ++i) ps.ybar[rp.id[i]] += y[i];
  ps.ybar /= rp.m;
  S.d.set_size(N);
  S.Rd.set_size(N);
  for (arma::uword i = 0; i < N; ++i) {
    S.d[i] = ps.delta[rp.id[i]];
    S.Rd[i] = ps.rho[rp.id[i]];
  }
  S.mu = arma::sum(y % S.Rd % S.d) / arma::dot(S.d, S.Rd);
  S.cancellation = 0.0;
  for (arma::uword a = 0; a < n; ++a) {
    // a row's own off-diagonal part of R d: its twins count
    const double o = ps.off[a] + (rp.m[a] - 1.0) * ps.delta[a];
    const double c = ws.r_diag * std::fabs(ps.delta[a]) / std::fabs(o);
    S.cancellation = std::max(S.cancellation, std::isnan(c) ? HUGE_VAL : c);
  }
  if (!(g > 0.0) && rp.m.max() > 1.0) throw NumericalError("Cholesky failed");

  // B = M^1/2 C M^1/2 + g I, both triangles
  for (arma::uword b = 0; b < n; ++b) {
    double* col = K.colptr(b);
    const double rb = rp.root[b];
    for (arma::uword a = 0; a < n; ++a) col[a] *= rp.root[a] * rb;
    col[b] = rp.m[b] + g;
  }
  ps.kd = rp.m + g;
  ps.dhat = rp.root % ps.delta;
  ps.rhat = ps.ybar % rp.root % ps.rho;

  factor_and_invert(K, ws, backend, threads, checkpoint);
  loo_vectors_from_inverse(K, ps.kd, ps.ybar, ps.rhat, ps.vhat, ps.bhat, ps.beta);
  if (needs_refinement(N, g)) {
    refine_solution(K, ps.kd, ps.rhat, ps.vhat, ws.residual, ws.correction);
  }
  pooled_leave_out(rp, g, ps);
  expand_pooled(rp, y, g, ps, S.d, S.Rd, S.dInv, S.v, S.b);

  S.LOO_pred.set_size(N);
  S.sd.set_size(N);
  S.scores.set_size(N);
  ws.resid.set_size(N);
  for (arma::uword i = 0; i < N; ++i) {
    const arma::uword a = rp.id[i];
    const double e = y[i] - ps.pred[a];
    const double sd = s * std::sqrt(ps.var[a]);
    S.LOO_pred[i] = ps.pred[a];
    ws.resid[i] = e;
    S.sd[i] = sd;
    S.scores[i] = std::abs(e) / sd;
  }
  S.loo_mse = detail::mean_squared(ws.resid);
  if (!all_finite(S.Rd) || !all_finite(S.LOO_pred) || !is_finite(S.mu)) {
    throw NumericalError("model statistics produced non-finite values");
  }
  return S;
}

}  // namespace detail

// The statistics into ws.S; K is left holding R^-1 above the diagonal and R
// below it. groups (may be null) are X's tied rows, left out as a whole. The
// checkpoint is reached between the long steps.
inline const ModelStatistics& compute_model_statistics(const arma::mat& X, const arma::vec& y,
                                                       double q, const Hyperparameters& h,
                                                       StatisticsWorkspace& ws,
                                                       const TieGroups* groups = nullptr,
                                                       const Checkpoint& checkpoint = Checkpoint()) {
  const arma::uword n = X.n_rows;
  if (n < 2) throw NumericalError("n must be > 1");
  if (ws.allow_pooling && pools(groups, n)) {
    return detail::pooled_model_statistics(X, y, q, h, ws, *groups, checkpoint);
  }
  ws.pooled = false;
  if (ws.K.n_rows != n || ws.K.n_cols != n) ws.K.set_size(n, n);
  const int threads = linalg::usable_threads(ws.options.threads);
  const linalg::Backend backend = ws.options.backend;
  arma::mat& K = ws.K;
  ModelStatistics& S = ws.S;

  weighted_dist2_upper(K, X, h.w, threads);
  check_kernel_shape(h.theta, q);
  linalg::fill_kernel(K, K, h.theta, q, h.nugget, threads);
  ws.r_diag = 1.0 + h.nugget;

  base_d_vector_into(K, S.d);
  if (!all_finite(S.d)) throw NumericalError("base d vector is not finite");
  const double s = theta_scaling(h.theta, q);
  S.d *= s;
  S.Rd.set_size(n);
  linalg::gemv(S.Rd, K, S.d, backend);
  S.mu = arma::sum(y % S.Rd % S.d) / arma::dot(S.d, S.Rd);
  ws.r = y % S.Rd;
  // Off-diagonal part of (R d)_i, the leave-one-out denominator.
  ws.o = S.Rd - ws.r_diag * S.d;
  S.cancellation = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    const double c = ws.r_diag * std::fabs(S.d[i]) / std::fabs(ws.o[i]);
    S.cancellation = std::max(S.cancellation, std::isnan(c) ? HUGE_VAL : c);
  }

  detail::factor_and_invert(K, ws, backend, threads, checkpoint);
  ws.r_diag_vec.set_size(n);
  ws.r_diag_vec.fill(ws.r_diag);
  loo_vectors_from_inverse(K, ws.r_diag_vec, y, ws.r, S.v, S.b, S.dInv);
  if (needs_refinement(n, h.nugget)) {
    refine_solution(K, ws.r_diag_vec, ws.r, S.v, ws.residual, ws.correction);
  }

  loo_predictions(y, S.d, ws.o, ws.r, ws.r_diag, S.v, S.b, S.dInv, s, S.LOO_pred, ws.resid,
                  S.sd, S.scores);
  if (groups != nullptr && !groups->empty()) {
    apply_group_downdate(*groups, y, s, K, ws.r_diag, S.d, S.Rd, S.v, S.LOO_pred, S.scores,
                         ws.resid, &S.sd);
  }
  S.loo_mse = detail::mean_squared(ws.resid);

  if (!all_finite(S.Rd) || !all_finite(S.LOO_pred) || !is_finite(S.mu)) {
    throw NumericalError("model statistics produced non-finite values");
  }
  return S;
}

// The upper Cholesky factor of the kernel matrix R alone, in ws.K's upper
// triangle: what a point's predictive variance needs, without the
// statistics' inverse and leave-one-out vectors (a third of their work), and
// the same bits as the factor they keep.
inline const arma::mat& kernel_factor(const arma::mat& X, double q, const Hyperparameters& h,
                                      StatisticsWorkspace& ws) {
  const arma::uword n = X.n_rows;
  if (ws.K.n_rows != n || ws.K.n_cols != n) ws.K.set_size(n, n);
  const int threads = linalg::usable_threads(ws.options.threads);
  weighted_dist2_upper(ws.K, X, h.w, threads);
  check_kernel_shape(h.theta, q);
  linalg::fill_kernel(ws.K, ws.K, h.theta, q, h.nugget, threads);
  if (!linalg::cholesky(ws.K, ws.options.backend, threads, ws.scratch)) {
    throw NumericalError("Cholesky failed");
  }
  return ws.K;
}

// The upper Cholesky factor of the pooled system's B = M^1/2 C M^1/2 + g I
// over the distinct rows rp.first of X, in ws.K: the factor the pooled
// statistics keep, by the same steps.
inline const arma::mat& pooled_kernel_factor(const arma::mat& X, const Replicates& rp, double q,
                                             const Hyperparameters& h, StatisticsWorkspace& ws) {
  const arma::uword n = rp.distinct();
  if (ws.K.n_rows != n || ws.K.n_cols != n) ws.K.set_size(n, n);
  const int threads = linalg::usable_threads(ws.options.threads);
  ws.pool.Xd.set_size(n, X.n_cols);
  for (arma::uword a = 0; a < n; ++a) ws.pool.Xd.row(a) = X.row(rp.first[a]);
  weighted_dist2_upper(ws.K, ws.pool.Xd, h.w, threads);
  check_kernel_shape(h.theta, q);
  linalg::fill_kernel(ws.K, ws.K, h.theta, q, 0.0, threads);
  for (arma::uword b = 0; b < n; ++b) {
    double* col = ws.K.colptr(b);
    const double rb = rp.root[b];
    for (arma::uword a = 0; a < n; ++a) col[a] *= rp.root[a] * rb;
    col[b] = rp.m[b] + h.nugget;
  }
  if (!linalg::cholesky(ws.K, ws.options.backend, threads, ws.scratch)) {
    throw NumericalError("Cholesky failed");
  }
  return ws.K;
}

// Mean of (y - R v / Rd)^2 after an evaluation: how far v is from solving
// the system (a near-singular R spoils it).
inline double interpolation_error(StatisticsWorkspace& ws, const arma::vec& y) {
  if (ws.pooled) {
    // Within a group R v / R d gives y back exactly; over the groups the
    // error is the pooled system's, ybar - B vhat / (M^1/2 R d).
    const PooledSystem& ps = ws.pool;
    const Replicates& rp = ws.reps;
    kernel_times_from_lower(ws.K, ps.kd, ps.vhat, ws.residual);
    double sum = 0.0;
    for (arma::uword a = 0; a < rp.distinct(); ++a) {
      const double e = ps.ybar[a] - ws.residual[a] / (rp.root[a] * ps.rho[a]);
      sum += rp.m[a] * (e * e);
    }
    return sum / static_cast<double>(y.n_elem);
  }
  kernel_times_from_lower(ws.K, ws.r_diag_vec, ws.S.v, ws.residual);
  double sum = 0.0;
  for (arma::uword i = 0; i < y.n_elem; ++i) {
    const double e = y[i] - ws.residual[i] / ws.S.Rd[i];
    sum += e * e;
  }
  return sum / static_cast<double>(y.n_elem);
}

// One evaluation with its own buffers, R included: the final statistics of
// a fit. The kernel buffer becomes R, so n^2 doubles are allocated once. With
// `memory` (n^2 doubles of the caller's, e.g. the fit object's own matrix) R
// is written there instead and S.R stays empty: no copy of it is ever made.
// With `keep_factor`, R's upper Cholesky factor is copied there (see
// StatisticsWorkspace::keep_factor). Tied rows are pooled; R is then written
// from the distinct inputs' kernel matrix, and only when `full_matrix` or
// `memory` asks for it, and no factor of R is kept (the pooled system's
// intervals make their own).
inline ModelStatistics compute_model_statistics(const arma::mat& X, const arma::vec& y, double q,
                                                const Hyperparameters& h,
                                                linalg::Options options = linalg::Options(),
                                                const TieGroups* groups = nullptr,
                                                const Checkpoint& checkpoint = Checkpoint(),
                                                double* memory = nullptr,
                                                arma::mat* keep_factor = nullptr,
                                                bool full_matrix = true) {
  const arma::uword n = X.n_rows;
  if (n >= 2 && pools(groups, n)) {
    StatisticsWorkspace ws(distinct_count(groups, n), options);
    compute_model_statistics(X, y, q, h, ws, groups, checkpoint);
    ModelStatistics S = std::move(ws.S);
    if (memory == nullptr && !full_matrix) return S;
    const Replicates& rp = ws.reps;
    // C again (ws.K holds B's inverse now), by the route the N-row matrix
    // takes, so R has the bits that route gives
    arma::mat& C = ws.K;
    weighted_dist2_upper(C, ws.pool.Xd, h.w, linalg::usable_threads(options.threads));
    linalg::fill_kernel(C, C, h.theta, q, 0.0, linalg::usable_threads(options.threads));
    if (memory == nullptr) S.R.set_size(n, n);
    double* R = memory != nullptr ? memory : S.R.memptr();
    for (arma::uword j = 0; j < n; ++j) {
      const double* cj = C.colptr(rp.id[j]);
      double* out = R + j * n;
      for (arma::uword i = 0; i < n; ++i) out[i] = cj[rp.id[i]];
      out[j] += h.nugget;
    }
    return S;
  }
  const std::unique_ptr<StatisticsWorkspace> own(
      memory != nullptr ? new StatisticsWorkspace(n, options, memory)
                        : new StatisticsWorkspace(n, options));
  StatisticsWorkspace& ws = *own;
  ws.keep_factor = keep_factor;
  compute_model_statistics(X, y, q, h, ws, groups, checkpoint);
  ModelStatistics S = std::move(ws.S);
  arma::mat& K = ws.K;
  for (arma::uword j = 0; j < n; ++j) {
    for (arma::uword i = 0; i < j; ++i) K(i, j) = K(j, i);
    K(j, j) = ws.r_diag;
  }
  if (memory == nullptr) S.R = std::move(K);
  return S;
}

struct LeaveOutStatistics {
  arma::vec LOO_pred;
  arma::vec sigma;
  arma::vec scores;
  double loo_mse = 0.0;
};

// Leave-out statistics at given hyperparameters, with the standard deviation
// behind every score: what scoring rows at other hyperparameters needs. Tied
// rows of X are left out together, as in fitting.
inline LeaveOutStatistics leave_out_statistics(const arma::mat& X, const arma::vec& y, double q,
                                               const Hyperparameters& h,
                                               linalg::Options options = linalg::Options()) {
  const TieGroups groups = find_tie_groups(X);
  StatisticsWorkspace ws(statistics_rows(&groups, X.n_rows), options);
  const ModelStatistics& S = compute_model_statistics(X, y, q, h, ws, &groups);
  LeaveOutStatistics out;
  out.sigma = S.sd;
  out.LOO_pred = S.LOO_pred;
  out.scores = S.scores;
  out.loo_mse = S.loo_mse;
  return out;
}

}  // namespace tpx

#endif
