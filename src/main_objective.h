// The main search's objective: the leave-one-out error of one parameter
// vector [log theta, log nugget (when searched), p logits], and the coarse grid
// over the length scale and the nugget that picks the BOBYQA start.
#ifndef TPX_MAIN_OBJECTIVE_H
#define TPX_MAIN_OBJECTIVE_H

#include <cstddef>

#include "distances.h"
#include "search_bounds.h"
#include "tpx_arma.h"

namespace tpx {

// Fixed for one fit; refers to data the fit driver owns.
struct ObjectiveContext {
  const arma::mat& X;
  const arma::vec& y;
  int p;
  double q;
  bool noise;
  bool estimate_nugget;
  double nugget;                 // used when the nugget is not searched
  const DimensionCache* cache;   // may be null
  // Diagnostics only: how often main_objective ran through this context.
  mutable std::size_t evaluations = 0;
};

// Value to minimise; a failed evaluation scores 1e20. Never throws.
double main_objective(const arma::vec& x, const ObjectiveContext& ctx);

// Scores [log theta, log nugget (only when searched), w0] with w0 as given.
double evaluate_point(const ObjectiveContext& ctx, const arma::vec& w0,
                      double logtheta, double lognugget);

// Log-nugget search interval and start, used when the nugget is searched.
constexpr double kLogNuggetLower = -13.815510557964274;  // ln 1e-6
constexpr double kLogNuggetUpper = 2.302585092994046;    // ln 10
constexpr double kLogNuggetStart = -4.605170185988091;   // ln 0.01

struct GridStart {
  double logtheta;
  double lognugget;
};

// Coarse search over log theta and/or the log nugget with the logits fixed at
// w0. Returns the best point, or the given starts when no point is finite.
GridStart grid_search(const ObjectiveContext& ctx, const arma::vec& w0, bool theta_fit,
                      const LogThetaBounds& bounds);

}  // namespace tpx

#endif
