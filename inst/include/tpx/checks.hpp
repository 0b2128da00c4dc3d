// Argument checks shared by the two routines that take training data (fitting
// and initial length-scale estimation).
#ifndef TPX_CHECKS_HPP
#define TPX_CHECKS_HPP

#include "third_party.hpp"

#include "errors.hpp"
#include "model/finite.hpp"

namespace tpx {

// Shapes first (so a wrong length of y is reported before its values), then
// finiteness of X and y.
inline void check_training_data(const arma::mat& X, const arma::vec& y) {
  if (X.n_rows != y.n_elem) throw ArgumentError("nrow(X) must equal length(y)");
  if (X.n_cols == 0) throw ArgumentError("X must have at least one column");
  if (X.n_rows < 3) throw ArgumentError("TPX requires at least 3 rows");
  if (!all_finite(X) || !all_finite(y)) throw ArgumentError("X and y must be finite");
}

// theta (NaN: not given) is required when it is not searched, and must be
// usable when given.
inline void check_theta(double theta, bool theta_fit) {
  const bool given = !is_missing(theta);
  if (!given && !theta_fit) throw ArgumentError("If theta_fit is FALSE, theta must be provided");
  if (given && !is_positive_finite(theta)) throw ArgumentError("theta must be finite and positive");
}

}  // namespace tpx

#endif
