// The main search's objective: the leave-one-out error of one parameter vector.
#ifndef TPX_SEARCH_OBJECTIVE_HPP
#define TPX_SEARCH_OBJECTIVE_HPP

#include <armadillo>
#include <memory>

#include "../model/distances.hpp"
#include "../model/statistics.hpp"
#include "parameters.hpp"

namespace tpx {

// What a failed evaluation scores: large and finite, so a minimiser simply
// moves away from the point.
constexpr double kFailedEvaluation = 1e20;

// Fixed for one search; refers to data the caller owns.
struct ObjectiveContext {
  const arma::mat& X;
  const arma::vec& y;
  double q;
  bool noise;
  ParameterLayout layout;
  const DimensionCache* cache;  // may be null
  StatisticsWorkspace* work = nullptr;  // the fit's buffers; null: one per call
};

// Leave-one-out mean squared error at x (layout.size() values); without noise
// plus a penalty on inaccurate solves. Never throws.
inline double main_objective(const double* x, const ObjectiveContext& ctx) {
  try {
    const Hyperparameters h = ctx.layout.decode(x);
    std::unique_ptr<StatisticsWorkspace> own;
    if (ctx.work == nullptr) own.reset(new StatisticsWorkspace(ctx.X.n_rows));
    StatisticsWorkspace& ws = ctx.work != nullptr ? *ctx.work : *own;
    const ModelStatistics& S = compute_model_statistics(ctx.X, ctx.y, ctx.q, h, ctx.cache, ws);
    double f = S.loo_mse;
    if (!ctx.noise) {
      // Interpolation: R v should give back y o Rd; penalise inaccurate solves,
      // which a near-singular kernel matrix produces.
      const double e = interpolation_error(ws, ctx.y);
      f = f + (arma::var(ctx.y) * 1e6) * e;
    }
    return f;
  } catch (...) {
    return kFailedEvaluation;
  }
}

}  // namespace tpx

#endif
