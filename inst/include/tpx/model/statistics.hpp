// Leave-one-out statistics of one set of hyperparameters: everything one
// objective evaluation computes, in one function.
#ifndef TPX_MODEL_STATISTICS_HPP
#define TPX_MODEL_STATISTICS_HPP

#include <armadillo>
#include <cmath>
#include <utility>

#include "../checkpoint.hpp"
#include "../errors.hpp"
#include "distances.hpp"
#include "finite.hpp"
#include "groups.hpp"
#include "kernel.hpp"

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

// cache may be null; when given it must have been built from this X. groups
// (may be null) are X's tied rows, left out as a whole. The checkpoint is
// reached within the long solves.
inline ModelStatistics compute_model_statistics(const arma::mat& X, const arma::vec& y, double q,
                                                const Hyperparameters& h,
                                                const DimensionCache* cache,
                                                const TieGroups* groups = nullptr,
                                                const Checkpoint& checkpoint = Checkpoint()) {
  const arma::uword n = X.n_rows;
  if (n < 2) throw NumericalError("n must be > 1");

  const arma::mat D = cache != nullptr ? weighted_pairwise_dist2_from_cache(*cache, h.w)
                                       : pairwise_dist2(weighted_inputs(X, h.w));

  ModelStatistics S;
  S.R = kernel_from_dist2(D, h.theta, q);
  S.R.diag() += h.nugget;

  const arma::vec base = base_d_vector(S.R);
  if (!all_finite(base)) throw NumericalError("base d vector is not finite");
  const double s = theta_scaling(h.theta, q);
  S.d = s * base;
  S.Rd = S.R * S.d;
  S.mu = arma::sum(y % S.Rd % S.d) / arma::dot(S.d, S.Rd);

  const arma::mat U = upper_cholesky(S.R);
  reach(checkpoint);
  const arma::vec r = y % S.Rd;
  CholCacheVectors cv = chol_cache_vectors(U, S.R, y, r, checkpoint);
  S.v = std::move(cv.v);
  S.b = std::move(cv.b);
  S.dInv = std::move(cv.dInv);

  // Closed-form leave-one-out mean: numerator -h_i / dInv_i from the full
  // factorisation, denominator o_i = off-diagonal part of (R d)_i.
  const arma::vec kd = S.R.diag();
  const arma::vec o = S.Rd - kd % S.d;
  S.LOO_pred.set_size(n);
  for (arma::uword i = 0; i < n; ++i) {
    const double hi = (S.v[i] - r[i] * S.dInv[i]) - (S.b[i] - kd[i] * y[i] * S.dInv[i]) * S.d[i];
    S.LOO_pred[i] = -hi / (S.dInv[i] * o[i]);
  }
  arma::vec resid = y - S.LOO_pred;

  const double s2 = s * s;
  S.scores.set_size(n);
  for (arma::uword i = 0; i < n; ++i) {
    double var = s2 / (o[i] * o[i] * S.dInv[i]);
    if (var < 0.0) var = 0.0;
    S.scores[i] = std::abs(resid[i]) / std::sqrt(var);
  }
  if (groups != nullptr && !groups->empty()) {
    apply_group_downdate(*groups, y, s, U, S.R, S.d, S.Rd, S.v, S.LOO_pred, S.scores, resid);
  }
  S.loo_mse = detail::mean_squared(resid);

  if (!all_finite(S.Rd) || !all_finite(S.LOO_pred) || !is_finite(S.mu)) {
    throw NumericalError("model statistics produced non-finite values");
  }
  return S;
}

}  // namespace tpx

#endif
