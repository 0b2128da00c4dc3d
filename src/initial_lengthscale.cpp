// Registered routine: the initial length-scale estimate on its own.
#include "glue.h"
#include "nlopt_minimiser.h"

// [[Rcpp::export]]
Rcpp::List initial_lengthscale_cpp(const arma::mat& X, const arma::vec& y, double theta,
                                   bool theta_fit, bool noise, double q) {
  glue::NloptMinimiser minimiser;
  const tpx::InitialEstimate e = glue::call_core(
      [&] { return tpx::initial_lengthscale(X, y, theta, theta_fit, noise, q, minimiser); });
  // Plain numeric vectors, without the one-column "dim" that wrap() gives arma.
  auto plain = [](const arma::vec& v) { return Rcpp::NumericVector(v.begin(), v.end()); };
  return Rcpp::List::create(
      Rcpp::Named("theta") = e.theta, Rcpp::Named("logtheta") = e.logtheta,
      Rcpp::Named("q") = e.q, Rcpp::Named("u") = plain(e.u), Rcpp::Named("w") = plain(e.w),
      Rcpp::Named("par") = plain(e.par), Rcpp::Named("logtheta_lb") = e.bounds.lower,
      Rcpp::Named("logtheta_ub") = e.bounds.upper);
}
