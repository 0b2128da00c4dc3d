// Registered routine: fitting.
#include "fit_object.h"
#include "glue.h"
#include "linalg_options.h"
#include "nlopt_minimiser.h"

// [[Rcpp::export]]
Rcpp::List tpx_fit_cpp(const arma::mat& X, const arma::vec& y, double theta,
                       bool theta_fit, bool noise, double nugget, double q,
                       double theta_bound_lower, double theta_bound_upper) {
  tpx::FitSettings s;
  s.theta = theta;
  s.theta_fit = theta_fit;
  s.noise = noise;
  s.nugget = nugget;
  s.q = q;
  s.theta_bound = tpx::ThetaBoundArgs{theta_bound_lower, theta_bound_upper};
  s.linalg = glue::linalg_options();
  glue::NloptMinimiser minimiser;
  const tpx::FitResult f = glue::call_core([&] { return tpx::fit_model(X, y, s, minimiser); });
#ifdef TPX_COUNT_EVALUATIONS
  Rcpp::Rcout << "tpx objective evaluations: " << f.evaluations << "\n";
#endif
  return glue::write_fit_object(f);
}
