// Fitting driver: validation, defaults, data scales, initial weights, the main
// search, final statistics and the fit object.
#include <RcppArmadillo.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "distances.h"
#include "finite.h"
#include "fit_object.h"
#include "initial_lengthscale.h"
#include "kernel.h"
#include "inner_optimizer.h"
#include "main_objective.h"
#include "neighbour_scale.h"
#include "neighbours.h"
#include "search_bounds.h"
#include "statistics.h"
#include "training_checks.h"

namespace {

// The per-dimension cache holds n * n * p doubles; beyond 512 MiB every
// evaluation recomputes distances instead.
bool dimension_cache_fits(arma::uword n, arma::uword p) {
  const long double bytes = static_cast<long double>(n) * n * p * 8.0L;
  return bytes <= 536870912.0L;
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List tpx_fit_cpp(const arma::mat& X, const arma::vec& y, double theta,
                       bool theta_fit, bool noise, double nugget, double q,
                       double theta_bound_lower, double theta_bound_upper) {
  const arma::uword n = X.n_rows;
  const int p = static_cast<int>(X.n_cols);

  tpx::check_training_data(X, y);
  tpx::check_theta(theta, theta_fit);
  const bool theta_given = !tpx::is_missing(theta);

  const bool lower_missing = tpx::is_missing(theta_bound_lower);
  const bool upper_missing = tpx::is_missing(theta_bound_upper);
  if (lower_missing != upper_missing) {
    Rcpp::stop("theta_bound must provide both lower and upper bounds");
  }
  const bool bounds_given = !lower_missing;
  if (bounds_given) {
    if (!tpx::is_positive_finite(theta_bound_lower) ||
        !tpx::is_positive_finite(theta_bound_upper)) {
      Rcpp::stop("theta_bound values must be finite and positive");
    }
    if (theta_bound_lower > theta_bound_upper) {
      Rcpp::stop("theta_bound lower bound must be <= upper bound");
    }
  }

  const bool nugget_given = !tpx::is_missing(nugget);
  if (nugget_given) {
    if (!(nugget >= 0.0 && tpx::is_finite(nugget))) {
      Rcpp::stop("nugget must be finite and nonnegative when provided");
    }
    if (noise && !(nugget > 0.0)) Rcpp::stop("nugget must be positive when noise is TRUE");
    if (noise && nugget > 1.0) Rcpp::stop("nugget must be <= 1 when noise is TRUE");
  }
  const double q_used = tpx::resolve_q(p, noise, q);
  const double range_scale = tpx::checked_range_scale(X, theta_given);
  const std::uint64_t k = noise ? static_cast<std::uint64_t>(p) + 1 : 1;

  const double knn_scale = tpx::knn_scale(X, k, range_scale);

  const tpx::LogThetaBounds bounds =
      tpx::logtheta_bounds(theta_fit, theta_given, theta, knn_scale, range_scale, p, noise,
                           bounds_given, theta_bound_lower, theta_bound_upper);

  const bool estimate_nugget = !nugget_given && noise;
  const double nugget_value = nugget_given ? nugget : (noise ? 0.0 : 1e-8);
  const double lognugget_lower = estimate_nugget ? tpx::kLogNuggetLower : 0.0;
  const double lognugget_upper = estimate_nugget ? tpx::kLogNuggetUpper : 0.0;
  const double lognugget_start = estimate_nugget ? tpx::kLogNuggetStart : 0.0;

  const arma::vec par = tpx::run_initial_optimization(X, y, bounds.start, bounds.lower,
                                                      bounds.upper, q_used, noise);
  const arma::vec w0 = par.subvec(1, p);

  std::unique_ptr<tpx::DimensionCache> cache;
  if (dimension_cache_fits(n, static_cast<arma::uword>(p))) {
    cache.reset(new tpx::DimensionCache(tpx::build_dimension_cache(X)));
  }

  const tpx::ObjectiveContext ctx{X, y, p, q_used, noise, estimate_nugget, nugget_value, cache.get()};

  arma::vec x;
  try {
    tpx::GridStart start = tpx::grid_search(ctx, w0, theta_fit, bounds);
    if (!estimate_nugget) start.lognugget = lognugget_start;
    tpx::InnerOptimizer optimizer(ctx);
    x = tpx::inner_optimize(optimizer, w0, start.logtheta, !theta_fit, bounds.lower,
                            bounds.upper, start.lognugget, lognugget_lower, lognugget_upper);
  } catch (const std::exception& e) {
    Rcpp::stop(std::string("Main optimization failed: ") + e.what());
  }
#ifdef TPX_COUNT_EVALUATIONS
  Rcpp::Rcout << "tpx objective evaluations: " << ctx.evaluations << "\n";
#endif
  // Only the search reads the cache; free it before the final n x n work.
  cache.reset();

  const double theta_value = std::exp(x[0]);
  const double nugget_final = estimate_nugget ? std::exp(x[1]) : nugget_value;
  const arma::uword o = estimate_nugget ? 2 : 1;
  const arma::vec w = tpx::softmax_weights(x.subvec(o, o + p - 1));

  tpx::ModelStatistics stats;
  try {
    stats = tpx::compute_model_statistics(X, y, q_used, theta_value, nugget_final, w, nullptr);
  } catch (const std::exception& e) {
    Rcpp::stop(std::string("Failed to compute final TPX statistics: ") + e.what());
  }

  tpx::PredictionCache pc;
  try {
    pc = tpx::build_prediction_cache(X, y, w, stats.R, stats.d);
  } catch (const std::exception& e) {
    Rcpp::stop(std::string("Failed to build prediction cache: ") + e.what());
  }

  tpx::FitValues f;
  f.w = w;
  f.theta = theta_value;
  f.nugget = nugget_final;
  f.q = q_used;
  f.noise = noise;
  f.LOO_pred = std::move(stats.LOO_pred);
  f.scores = std::move(stats.scores);
  f.R = std::move(stats.R);
  f.d = std::move(stats.d);
  f.Rd = std::move(pc.Rd);
  f.dInv = std::move(pc.dInv);
  f.v = std::move(pc.v);
  f.b = std::move(pc.b);
  f.Xw_train = std::move(pc.Xw);
  f.mu = stats.mu;
  f.X_train = X;
  f.y_train = y;
  f.p = p;
  return tpx::write_fit_object(f);
}
