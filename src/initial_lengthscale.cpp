#include "initial_lengthscale.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "initial_objective.h"
#include "neighbours.h"
#include "nlopt_binding.h"
#include "search_bounds.h"
#include "training_checks.h"

namespace tpx {

arma::vec run_initial_optimization(const arma::mat& X, const arma::vec& y, double start,
                                   double lower, double upper, double q, bool noise) {
  const int p = static_cast<int>(X.n_cols);
  const unsigned dim = static_cast<unsigned>(p) + 1;

  std::vector<double> x(dim, 0.0), lb(dim, -3.0), ub(dim, 3.0);
  x[0] = start;
  lb[0] = lower;
  ub[0] = upper;

  const InitialObjectiveData data{X, y, p, q, noise};

  NloptHandle opt(NLOPT_LD_MMA, dim);
  if (!opt) Rcpp::stop("initial optimization failed: nlopt_create returned null");

  check_nlopt_status(NloptApi::set_min_objective(opt.get(), initial_objective_callback,
                                                 const_cast<InitialObjectiveData*>(&data)),
                     "initial optimization: set objective failed");
  check_nlopt_status(NloptApi::set_lower_bounds(opt.get(), lb.data()),
                     "initial optimization: set lower bounds failed");
  check_nlopt_status(NloptApi::set_upper_bounds(opt.get(), ub.data()),
                     "initial optimization: set upper bounds failed");
  check_nlopt_status(NloptApi::set_xtol_rel(opt.get(), 1e-4),
                     "initial optimization: set xtol_rel failed");
  check_nlopt_status(NloptApi::set_maxeval(opt.get(), 100),
                     "initial optimization: set maxeval failed");

  double minimum = 0.0;
  const int status = NloptApi::optimize(opt.get(), x.data(), &minimum);
  if (status != NLOPT_ROUNDOFF_LIMITED) check_nlopt_status(status, "initial optimization failed");
  opt.reset();

  return arma::vec(x);
}

}  // namespace tpx

// [[Rcpp::export]]
Rcpp::List initial_lengthscale_cpp(const arma::mat& X, const arma::vec& y, double theta,
                                   bool theta_fit, bool noise, double q) {
  const int p = static_cast<int>(X.n_cols);
  tpx::check_training_data(X, y);
  // With theta searched and not given this checks nothing, so q still comes
  // before the constant-columns check in every case.
  tpx::check_theta(theta, theta_fit);
  const bool missing = tpx::is_missing(theta);
  const double q_r = tpx::resolve_q(p, noise, q);
  const double range_scale = tpx::checked_range_scale(X, !missing);

  const std::uint64_t k = noise ? static_cast<std::uint64_t>(p) + 1 : 1;
  const tpx::KnnResult nb = tpx::knn_distances(X, k);
  const double knn_scale = std::log(arma::mean(nb.dist.col(nb.dist.n_cols - 1)));

  const double na = NA_REAL;
  const tpx::LogThetaBounds bounds = tpx::logtheta_bounds(
      theta_fit, !missing, theta, knn_scale, range_scale, p, noise, false, na, na);

  const arma::vec par =
      tpx::run_initial_optimization(X, y, bounds.start, bounds.lower, bounds.upper, q_r, noise);
  const arma::vec u = par.subvec(1, p);
  const arma::vec w = tpx::softmax_weights(u);

  // Plain numeric vectors, without the one-column "dim" that wrap() gives arma.
  auto plain = [](const arma::vec& v) { return Rcpp::NumericVector(v.begin(), v.end()); };
  return Rcpp::List::create(
      Rcpp::Named("theta") = std::exp(par[0]), Rcpp::Named("logtheta") = par[0],
      Rcpp::Named("q") = q_r, Rcpp::Named("u") = plain(u), Rcpp::Named("w") = plain(w),
      Rcpp::Named("par") = plain(par), Rcpp::Named("logtheta_lb") = bounds.lower,
      Rcpp::Named("logtheta_ub") = bounds.upper);
}
