#include "initial_lengthscale.h"

// [[Rcpp::export]]
Rcpp::List initial_lengthscale_cpp(const arma::mat& X, const arma::vec& y, double theta,
                                   bool theta_fit, bool noise, double q) {
  Rcpp::stop("initial length-scale estimation is not implemented yet");
}
