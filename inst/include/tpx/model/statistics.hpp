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
  // before K is inverted, for callers that also need the factor.
  arma::mat* keep_factor = nullptr;

  explicit StatisticsWorkspace(arma::uword n, linalg::Options opt = linalg::Options())
      : options(opt), K(n, n), scratch(n) {}
  // K in the caller's n^2 doubles, which outlive the workspace.
  StatisticsWorkspace(arma::uword n, linalg::Options opt, double* memory)
      : options(opt), K(memory, n, n, false, true), scratch(n) {}
};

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

  reach(checkpoint);
  if (!linalg::cholesky(K, backend, threads, ws.scratch)) throw NumericalError("Cholesky failed");
  if (ws.keep_factor != nullptr) *ws.keep_factor = K;
  reach(checkpoint);
  if (!linalg::inverse_from_factor(K, backend, threads, ws.scratch)) {
    throw NumericalError("Cholesky failed");
  }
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

// Mean of (y - R v / Rd)^2 after an evaluation: how far v is from solving
// the system (a near-singular R spoils it).
inline double interpolation_error(StatisticsWorkspace& ws, const arma::vec& y) {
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
// StatisticsWorkspace::keep_factor).
inline ModelStatistics compute_model_statistics(const arma::mat& X, const arma::vec& y, double q,
                                                const Hyperparameters& h,
                                                linalg::Options options = linalg::Options(),
                                                const TieGroups* groups = nullptr,
                                                const Checkpoint& checkpoint = Checkpoint(),
                                                double* memory = nullptr,
                                                arma::mat* keep_factor = nullptr) {
  const arma::uword n = X.n_rows;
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
  StatisticsWorkspace ws(X.n_rows, options);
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
