// Fitting: checks and defaults, the initial weights, the main search, the
// final statistics. The result holds everything a fit object stores.
#ifndef TPX_FIT_HPP
#define TPX_FIT_HPP

#include <armadillo>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include "checks.hpp"
#include "errors.hpp"
#include "initial/lengthscale.hpp"
#include "initial/neighbour_scale.hpp"
#include "model/distances.hpp"
#include "model/finite.hpp"
#include "model/statistics.hpp"
#include "search/bounds.hpp"
#include "search/minimiser.hpp"
#include "search/search.hpp"

namespace tpx {

// NaN in a double means "not given".
struct FitSettings {
  double theta = NAN;
  bool theta_fit = true;
  bool noise = true;
  double nugget = NAN;
  double q = NAN;
  ThetaBoundArgs theta_bound{NAN, NAN};
  linalg::Options linalg{};  // path and threads of the dense linear algebra
};

// Everything a fit object stores.
struct FitResult {
  Hyperparameters hyper;
  double q = 0.0;
  bool noise = false;
  ModelStatistics stats;  // at the final hyperparameters
  arma::mat Xw_train;     // X_train with column j scaled by sqrt(w_j)
  arma::mat X_train;
  arma::vec y_train;
  int p = 0;
  std::size_t evaluations = 0;  // of the main objective; diagnostics only
};

namespace detail {

inline void check_fit_settings(const FitSettings& s) {
  const ThetaBoundArgs& tb = s.theta_bound;
  if (is_missing(tb.lower) != is_missing(tb.upper)) {
    throw ArgumentError("theta_bound must provide both lower and upper bounds");
  }
  if (tb.given()) {
    if (!is_positive_finite(tb.lower) || !is_positive_finite(tb.upper)) {
      throw ArgumentError("theta_bound values must be finite and positive");
    }
    if (tb.lower > tb.upper) throw ArgumentError("theta_bound lower bound must be <= upper bound");
  }
  if (!is_missing(s.nugget)) {
    if (!(s.nugget >= 0.0 && is_finite(s.nugget))) {
      throw ArgumentError("nugget must be finite and nonnegative when provided");
    }
    if (s.noise && !(s.nugget > 0.0)) throw ArgumentError("nugget must be positive when noise is TRUE");
    if (s.noise && s.nugget > 1.0) throw ArgumentError("nugget must be <= 1 when noise is TRUE");
  }
}

}  // namespace detail

inline FitResult fit_model(const arma::mat& X, const arma::vec& y, const FitSettings& s,
                           Minimiser& minimiser, const EvaluationHook& hook = EvaluationHook()) {
  const int p = static_cast<int>(X.n_cols);
  check_training_data(X, y);
  check_theta(s.theta, s.theta_fit);
  detail::check_fit_settings(s);

  const double q = resolve_q(p, s.noise, s.q);
  const DataScales scales = data_scales(X, !is_missing(s.theta), s.noise);
  const LogThetaBounds bounds = logtheta_bounds(s.theta_fit, s.theta, scales.knn_scale,
                                                scales.range_scale, p, s.noise, s.theta_bound);

  const bool estimate_nugget = is_missing(s.nugget) && s.noise;
  const double fixed_nugget = !is_missing(s.nugget) ? s.nugget : (s.noise ? 0.0 : 1e-8);

  const arma::vec start = initial_parameters(X, y, bounds, q, s.noise, minimiser);
  const SearchProblem sp{X, y, q, s.noise, s.theta_fit, estimate_nugget, fixed_nugget, bounds,
                         start.subvec(1, p), s.linalg};
  SearchResult found;
  try {
    found = search_hyperparameters(sp, minimiser, hook);
  } catch (const std::exception& e) {
    throw OptimisationError(std::string("Main optimization failed: ") + e.what());
  }
  const Hyperparameters& h = found.hyper;

  FitResult f;
  try {
    // Its factorisation also gives the vectors prediction needs.
    f.stats = compute_model_statistics(X, y, q, h, nullptr, s.linalg);
  } catch (const std::exception& e) {
    throw NumericalError(std::string("Failed to compute final TPX statistics: ") + e.what());
  }
  f.hyper = h;
  f.q = q;
  f.noise = s.noise;
  f.Xw_train = weighted_inputs(X, h.w);
  f.X_train = X;
  f.y_train = y;
  f.p = p;
  f.evaluations = found.evaluations;
  return f;
}

}  // namespace tpx

#endif
