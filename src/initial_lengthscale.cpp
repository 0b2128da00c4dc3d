// Registered routine: the initial length-scale estimate on its own.
#include "args.h"
#include "glue.h"
#include "interrupt.h"
#include "nlopt_minimiser.h"

// [[Rcpp::export]]
Rcpp::List initial_lengthscale_cpp(SEXP X, SEXP y, SEXP theta, SEXP theta_fit, SEXP noise,
                                   SEXP q) {
  // Arguments are converted before the search starts, so a bad one is refused at once and by name.
  // Xa and ya must stay in scope until the core returns, because mat() and vec() hand out
  // references into them.
  const glue::MatrixArg Xa(X, "X");
  const glue::VectorArg ya(y, "y");
  // NA becomes NaN here and is passed on to the core as such.
  const double theta_v = glue::number_arg(theta, "theta");
  const bool theta_fit_v = glue::flag_arg(theta_fit, "theta_fit");
  const bool noise_v = glue::flag_arg(noise, "noise");
  const double q_v = glue::number_arg(q, "q");
  glue::NloptMinimiser minimiser;
  const tpx::Checkpoint checkpoint = glue::interrupt_checkpoint();
  const tpx::InitialEstimate e = glue::call_core([&] {
    return tpx::initial_lengthscale(Xa.mat(), ya.vec(), theta_v, theta_fit_v, noise_v, q_v,
                                    minimiser, checkpoint);
  });
  // Plain numeric vectors, without the one-column "dim" that wrap() gives arma.
  auto plain = [](const arma::vec& v) { return Rcpp::NumericVector(v.begin(), v.end()); };
  // Reached only when call_core() has returned normally, so a failed or interrupted search gives
  // an R condition and no partial list.
  return Rcpp::List::create(
      Rcpp::Named("theta") = e.theta, Rcpp::Named("logtheta") = e.logtheta,
      Rcpp::Named("q") = e.q, Rcpp::Named("u") = plain(e.u), Rcpp::Named("w") = plain(e.w),
      Rcpp::Named("par") = plain(e.par), Rcpp::Named("logtheta_lb") = e.bounds.lower,
      Rcpp::Named("logtheta_ub") = e.bounds.upper);
}
