// Leave-one-out statistics of one set of hyperparameters: everything one
// objective evaluation computes, in one function.
#ifndef TPX_MODEL_STATISTICS_HPP
#define TPX_MODEL_STATISTICS_HPP

#include "../third_party.hpp"
#include <cmath>
#include <stdexcept>
#include <utility>

#include "../checkpoint.hpp"
#include "../errors.hpp"
#include "distances.hpp"
#include "finite.hpp"
#include "groups.hpp"
#include "kernel.hpp"
#include "../linalg/linalg.hpp"

namespace tpx {

// Kernel hyperparameters in natural units.
struct Hyperparameters {
  double theta;
  double nugget;
  arma::vec w;  // input weights, non-negative, summing to 1
};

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
};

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
  double r_diag = 0.0;  // R's diagonal, 1 + nugget

  explicit StatisticsWorkspace(arma::uword n, linalg::Options opt = linalg::Options())
      : options(opt), K(n, n), scratch(n) {}
};

// The statistics into ws.S; K is left holding R^-1 above the diagonal and R
// below it. cache may be null; when given it must have been built from this X.
// groups (may be null) are X's tied rows, left out as a whole. The checkpoint
// is reached between the long steps.
inline const ModelStatistics& compute_model_statistics(const arma::mat& X, const arma::vec& y,
                                                       double q, const Hyperparameters& h,
                                                       const DimensionCache* cache,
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

  // The cache is checked but not read: summing the differences from X gives
  // the same bits and is faster than streaming n^2 p / 2 cached doubles
  // (3 against 8 ms at n = 1000, p = 8).
  if (cache != nullptr && (cache->slices.n_slices != h.w.n_elem || cache->slices.n_rows != n)) {
    throw std::runtime_error("weighted_pairwise_dist2_from_cache dimension mismatch");
  }
  weighted_dist2_upper(K, X, h.w, nullptr, threads);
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

  reach(checkpoint);
  if (!linalg::cholesky(K, backend, threads, ws.scratch)) throw NumericalError("Cholesky failed");
  reach(checkpoint);
  if (!linalg::inverse_from_factor(K, backend, threads, ws.scratch)) {
    throw NumericalError("Cholesky failed");
  }
  ws.r_diag_vec.set_size(n);
  ws.r_diag_vec.fill(ws.r_diag);
  loo_vectors_from_inverse(K, ws.r_diag_vec, y, ws.r, S.v, S.b, S.dInv);

  // Closed-form leave-one-out mean: numerator -h_i / dInv_i from the full
  // factorisation, denominator o_i.
  const arma::vec& r = ws.r;
  const arma::vec& o = ws.o;
  const double kd = ws.r_diag;
  S.LOO_pred.set_size(n);
  for (arma::uword i = 0; i < n; ++i) {
    const double hi = (S.v[i] - r[i] * S.dInv[i]) - (S.b[i] - kd * y[i] * S.dInv[i]) * S.d[i];
    S.LOO_pred[i] = -hi / (S.dInv[i] * o[i]);
  }
  ws.resid = y - S.LOO_pred;

  const double s2 = s * s;
  S.scores.set_size(n);
  S.sd.set_size(n);
  for (arma::uword i = 0; i < n; ++i) {
    double var = s2 / (o[i] * o[i] * S.dInv[i]);
    if (var < 0.0) var = 0.0;
    S.sd[i] = std::sqrt(var);
    S.scores[i] = std::abs(ws.resid[i]) / S.sd[i];
  }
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

// R v - (y o Rd) relative to Rd, from the workspace after an evaluation: how
// far the inverse is from solving the system (a near-singular R spoils it).
inline double interpolation_error(const StatisticsWorkspace& ws, const arma::vec& y) {
  arma::vec Rv;
  kernel_times_from_lower(ws.K, ws.r_diag, ws.S.v, Rv);
  const arma::vec back = Rv / ws.S.Rd;
  return arma::mean(arma::square(y - back));
}

// One evaluation with its own buffers, R included: the final statistics of
// a fit. The kernel buffer becomes R, so n^2 doubles are allocated once.
inline ModelStatistics compute_model_statistics(const arma::mat& X, const arma::vec& y, double q,
                                                const Hyperparameters& h,
                                                const DimensionCache* cache,
                                                linalg::Options options = linalg::Options(),
                                                const TieGroups* groups = nullptr,
                                                const Checkpoint& checkpoint = Checkpoint()) {
  StatisticsWorkspace ws(X.n_rows, options);
  compute_model_statistics(X, y, q, h, cache, ws, groups, checkpoint);
  ModelStatistics S = std::move(ws.S);
  arma::mat& K = ws.K;
  const arma::uword n = K.n_rows;
  for (arma::uword j = 0; j < n; ++j) {
    for (arma::uword i = 0; i < j; ++i) K(i, j) = K(j, i);
    K(j, j) = ws.r_diag;
  }
  S.R = std::move(K);
  return S;
}

}  // namespace tpx

#endif
