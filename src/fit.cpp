#include <RcppArmadillo.h>

// [[Rcpp::export]]
Rcpp::List tpx_fit_cpp(const arma::mat& X, const arma::vec& y, double theta,
                       bool theta_fit, bool noise, double nugget, double q,
                       double theta_bound_lower, double theta_bound_upper) {
  Rcpp::stop("fitting is not implemented yet");
}
