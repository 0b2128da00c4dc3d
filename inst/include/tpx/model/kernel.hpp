// The kernel's shape checks, the d vector and the theta scaling between the
// scaled and the unscaled kernel.
#ifndef TPX_MODEL_KERNEL_HPP
#define TPX_MODEL_KERNEL_HPP

#include "../third_party.hpp"
#include <algorithm>
#include <cmath>
#include <limits>

#include "../errors.hpp"
#include "../finite.hpp"

namespace tpx {

inline void check_kernel_shape(double theta, double q) {
  if (!is_positive_finite(theta)) throw NumericalError("theta must be positive");
  if (!is_positive_finite(q)) throw NumericalError("q must be positive");
}

// 1 / (off-diagonal row sums of R), R full and symmetric; scaled by
// theta^(2q) it is d.
inline void base_d_vector_into(const arma::mat& R, arma::vec& out) {
  const arma::uword n = R.n_rows;
  out.zeros(n);
  for (arma::uword k = 0; k < R.n_cols; ++k) out += R.col(k);
  for (arma::uword i = 0; i < n; ++i) out[i] = 1.0 / (out[i] - R(i, i));
}

inline arma::vec base_d_vector(const arma::mat& R) {
  arma::vec out;
  base_d_vector_into(R, out);
  return out;
}

// theta^(2q), the factor between the scaled and the unscaled kernel.
inline double theta_scaling(double theta, double q) {
  const double s = std::pow(theta, q + q);
  // The LOO variance divides by s^2, so that is what must stay finite.
  if (!(s > 0.0) || !(s * s <= std::numeric_limits<double>::max())) {
    throw NumericalError("theta scaling is not finite");
  }
  return s;
}

}  // namespace tpx

#endif
