// Main hyperparameter search: the leave-one-out objective over
// [log theta, log nugget (when searched), p logits], a coarse grid over the
// length scale and the nugget, then one BOBYQA run over everything.
#ifndef TPX_MAIN_SEARCH_H
#define TPX_MAIN_SEARCH_H

#include <cstddef>
#include <vector>

#include "distances.h"
#include "nlopt_binding.h"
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

// NLopt objective; data points to an ObjectiveContext. BOBYQA asks for no gradient.
double objective_callback(unsigned n, const double* x, double* grad, void* data);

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

// State of one BOBYQA run; owns the NLopt handle.
class InnerOptimizer {
 public:
  explicit InnerOptimizer(const ObjectiveContext& ctx);
  InnerOptimizer(const InnerOptimizer&) = delete;
  InnerOptimizer& operator=(const InnerOptimizer&) = delete;

 private:
  friend arma::vec inner_optimize(InnerOptimizer& opt, const arma::vec& w0, double start,
                                  bool theta_fixed, double lower, double upper,
                                  double lognugget_start, double lognugget_lower,
                                  double lognugget_upper);

  const ObjectiveContext& ctx_;
  bool estimate_nugget_;
  int p_;
  unsigned dim_;
  NloptHandle handle_;
  std::vector<double> x_;
  std::vector<double> lower_;
  std::vector<double> upper_;
  bool has_warm_start_ = false;
  std::vector<double> warm_start_;
};

// Runs BOBYQA from the clamped starts; returns the point NLopt left.
arma::vec inner_optimize(InnerOptimizer& opt, const arma::vec& w0, double start,
                         bool theta_fixed, double lower, double upper,
                         double lognugget_start, double lognugget_lower,
                         double lognugget_upper);

}  // namespace tpx

#endif
