// Argument checks shared by the two routines that take training data (fitting
// and initial length-scale estimation), raised through Rcpp::stop.
#ifndef TPX_TRAINING_CHECKS_H
#define TPX_TRAINING_CHECKS_H

#include <RcppArmadillo.h>

namespace tpx {

// R's NA arrives as NaN; any NaN counts as "not given".
inline bool is_missing(double x) { return R_isnancpp(x); }

// Shapes first (so a wrong length of y is reported before its values), then
// finiteness of X and y.
void check_training_data(const arma::mat& X, const arma::vec& y);

// theta is required when it is not searched, and must be usable when given.
void check_theta(double theta, bool theta_fit);

// max(2^-26, largest column range of X); without a theta the data must
// provide a scale, so all-constant columns stop the call.
double checked_range_scale(const arma::mat& X, bool theta_given);

}  // namespace tpx

#endif
