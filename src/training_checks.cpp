/*
 * Stops the call at the first rule that the training data or the length scale breaks.
 */
#include "training_checks.h"

#include <algorithm>

#include "finite.h"
#include "neighbours.h"

namespace tpx {

void check_training_data(const arma::mat& X, const arma::vec& y) {
  if (X.n_rows != y.n_elem) Rcpp::stop("nrow(X) must equal length(y)");
  if (X.n_cols == 0) Rcpp::stop("X must have at least one column");
  if (X.n_rows < 3) Rcpp::stop("TPX requires at least 3 rows");
  if (!all_finite(X) || !all_finite(y)) Rcpp::stop("X and y must be finite");
}

void check_theta(double theta, bool theta_fit) {
  const bool given = !is_missing(theta);
  if (!given && !theta_fit) Rcpp::stop("If theta_fit is FALSE, theta must be provided");
  if (given && !is_positive_finite(theta)) Rcpp::stop("theta must be finite and positive");
}

double checked_range_scale(const arma::mat& X, bool theta_given) {
  const double range = max_column_range(X);
  // Written as a negation so that a NaN range stops here too.
  if (!theta_given && !(range > 0.0)) {
    Rcpp::stop("theta is required when all columns in X are constant");
  }
  // With theta given, a range of 0 gets this far and comes back as 2^-26, so its logarithm stays
  // finite.
  return std::max(1.4901161193847656e-08, range);  // 2^-26
}

}  // namespace tpx
