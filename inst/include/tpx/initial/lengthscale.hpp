// Initial estimate of log theta and the input weights: a gradient-based run
// over [log theta, p logits] on the neighbour objective.
#ifndef TPX_INITIAL_LENGTHSCALE_HPP
#define TPX_INITIAL_LENGTHSCALE_HPP

#include "../third_party.hpp"
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "../checks.hpp"
#include "../model/groups.hpp"
#include "../search/bounds.hpp"
#include "../search/minimiser.hpp"
#include "../search/objective.hpp"
#include "../search/parameters.hpp"
#include "neighbour_scale.hpp"
#include "objective.hpp"

namespace tpx {

// The optimised [log theta, u_1 ... u_p], starting from bounds.start and
// logits 0, the logits bounded by [-3, 3].
inline arma::vec initial_parameters(const arma::mat& X, const arma::vec& y,
                                    const LogThetaBounds& bounds, double q, bool noise,
                                    Minimiser& minimiser,
                                    const EvaluationHook& hook = EvaluationHook(),
                                    const arma::uvec& group = arma::uvec()) {
  const int p = static_cast<int>(X.n_cols);
  const unsigned dim =
      static_cast<unsigned>(ParameterLayout{p, false, 0.0, group}.logits()) + 1;
  std::vector<double> x(dim, 0.0), lb(dim, -kLogitLimit), ub(dim, kLogitLimit);
  x[0] = bounds.start;
  lb[0] = bounds.lower;
  ub[0] = bounds.upper;

  const InitialObjectiveData data{X, y, p, q, noise, hook, group};
  const Objective objective = [&data, &hook, dim](const double* point, double* grad) {
    if (hook) hook();
    const arma::vec par(point, dim);
    double value;
    arma::vec gradient;
    try {
      InitialObjectiveValue r = initial_objective(par, data, grad != nullptr);
      value = r.value;
      gradient = std::move(r.gradient);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const Interrupted&) {
      throw;
    } catch (...) {
      // A failed point just looks bad, with no direction to follow.
      value = kFailedEvaluation;
      gradient.zeros(dim);
    }
    if (grad != nullptr) {
      for (unsigned i = 0; i < dim; ++i) grad[i] = i < gradient.n_elem ? gradient[i] : 0.0;
    }
    return value;
  };
  const MinimiserResult r =
      minimiser.minimise(Method::GradientBased, objective, x, lb, ub, 1e-4, 100);
  check_minimiser_result(r, "initial optimization", true);
  return arma::vec(r.x);
}

struct InitialEstimate {
  double theta;
  double logtheta;
  double q;
  arma::vec u;    // logits
  arma::vec w;    // weights
  arma::vec par;  // [logtheta, u]
  LogThetaBounds bounds;
};

// NaN theta or q: not given.
inline InitialEstimate initial_lengthscale(const arma::mat& X, const arma::vec& y, double theta,
                                           bool theta_fit, bool noise, double q,
                                           Minimiser& minimiser,
                                           const EvaluationHook& hook = EvaluationHook()) {
  const int p = static_cast<int>(X.n_cols);
  check_training_data(X, y);
  // With theta searched and not given this checks nothing, so q still comes
  // before the constant-columns check in every case.
  check_theta(theta, theta_fit);
  const double q_used = resolve_q(p, noise, q);
  const DistinctRows nb = neighbour_view(X, y, find_tie_groups(X));
  const DataScales scales = data_scales(nb.X, !is_missing(theta), noise, hook);
  const LogThetaBounds bounds = logtheta_bounds(theta_fit, theta, scales.knn_scale,
                                                scales.range_scale, p, noise,
                                                ThetaBoundArgs{NAN, NAN});
  const arma::vec par = initial_parameters(nb.X, nb.y, bounds, q_used, noise, minimiser, hook);
  const Hyperparameters h = ParameterLayout{p, false, 0.0}.decode(par.memptr());
  return InitialEstimate{h.theta, par[0], q_used, par.subvec(1, p), h.w, par, bounds};
}

}  // namespace tpx

#endif
