// The main search's objective: the leave-one-out error of one parameter vector.
#ifndef TPX_SEARCH_OBJECTIVE_HPP
#define TPX_SEARCH_OBJECTIVE_HPP

#include "../third_party.hpp"
#include <memory>
#include <new>

#include "../errors.hpp"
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
  const TieGroups* groups = nullptr;  // X's tied rows, left out together
  Checkpoint checkpoint;        // reached within an evaluation's long steps
  StatisticsWorkspace* work = nullptr;  // the fit's buffers; null: one per call
};

// Leave-one-out mean squared error at x (layout.size() values); without noise
// plus a penalty on inaccurate solves. A failed point scores badly; only
// running out of memory (or an interrupt) leaves the search.
inline double main_objective(const double* x, const ObjectiveContext& ctx) {
  try {
    const Hyperparameters h = ctx.layout.decode(x);
    std::unique_ptr<StatisticsWorkspace> own;
    if (ctx.work == nullptr) {
      own.reset(new StatisticsWorkspace(statistics_rows(ctx.groups, ctx.X.n_rows)));
    }
    StatisticsWorkspace& ws = ctx.work != nullptr ? *ctx.work : *own;
    const ModelStatistics& S = compute_model_statistics(ctx.X, ctx.y, ctx.q, h, ws,
                                                        ctx.groups, ctx.checkpoint);
    double f = S.loo_mse;
    if (!ctx.noise) {
      // Interpolation: R v should give back y o Rd; penalise inaccurate solves,
      // which a near-singular kernel matrix produces.
      const double e = interpolation_error(ws, ctx.y);
      f = f + (arma::var(ctx.y) * 1e6) * e;
    }
    return f;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const Interrupted&) {
    throw;
  } catch (...) {
    return kFailedEvaluation;
  }
}

}  // namespace tpx

#endif
