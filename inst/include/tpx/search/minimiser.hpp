// What the searches need from a bound-constrained local minimiser. The library
// ships none: a binding supplies one (NLopt in the R package and the tests).
#ifndef TPX_SEARCH_MINIMISER_HPP
#define TPX_SEARCH_MINIMISER_HPP

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "../errors.hpp"

namespace tpx {

// Objective value at x; gradient is null unless the method uses one, and then
// has room for x's length. It may throw: the minimiser stops and rethrows.
using Objective = std::function<double(const double* x, double* gradient)>;

enum class Method {
  GradientBased,   // method of moving asymptotes
  DerivativeFree   // quadratic models within bounds (BOBYQA)
};

enum class StopReason {
  Converged,        // a tolerance was met
  MaxEvaluations,   // the evaluation budget ran out; the point is still usable
  RoundoffLimited,  // accepted: the point is as good as the arithmetic allows
  NoHandle,         // the minimiser could not be created
  SetupFailed,      // a setting was refused
  RunFailed         // the run itself failed
};

struct MinimiserResult {
  std::vector<double> x;       // final point (the start when nothing ran)
  double value = 0.0;
  std::size_t evaluations = 0;
  StopReason reason = StopReason::Converged;
  // For the failures: what went wrong in the minimiser's own terms,
  // e.g. "set lower bounds failed (nlopt status: -2)" or "nlopt status: -1".
  std::string detail;

  bool failed() const {
    return reason == StopReason::NoHandle || reason == StopReason::SetupFailed ||
           reason == StopReason::RunFailed;
  }
};

class Minimiser {
 public:
  virtual ~Minimiser() = default;
  virtual MinimiserResult minimise(Method method, const Objective& objective,
                                   const std::vector<double>& x0,
                                   const std::vector<double>& lower,
                                   const std::vector<double>& upper, double xtol_rel,
                                   int maxeval) = 0;
};

// Throws the failure of a run labelled `label` ("inner optimization", ...).
// A missing handle reads "<label>: ..." or, with handle_as_failure,
// "<label> failed: ...".
inline void check_minimiser_result(const MinimiserResult& r, const std::string& label,
                                   bool handle_as_failure) {
  switch (r.reason) {
    case StopReason::NoHandle:
      throw OptimisationError(label + (handle_as_failure ? " failed: " : ": ") + r.detail);
    case StopReason::SetupFailed:
      throw OptimisationError(label + ": " + r.detail);
    case StopReason::RunFailed:
      throw OptimisationError(label + " failed (" + r.detail + ")");
    default:
      return;
  }
}

// Called between two objective evaluations of a search (for interrupt checks
// or progress reports); may throw to abandon the search.
using EvaluationHook = std::function<void()>;

}  // namespace tpx

#endif
