/*
 * Runs one bounded minimisation through nloptr's C interface and reports the point, value,
 * evaluation count and reason for stopping. minimise creates a handle, applies the settings, then
 * lets NLopt reach the objective through callback, sharing a CallbackState that lives on its own
 * stack. NLopt failures come back in the result, while an exception from the objective reaches the
 * caller.
 */
#include "nlopt_minimiser.h"

#include <nloptrAPI.h>

#include <exception>
#include <memory>
#include <string>

namespace glue {

namespace {

struct Destroy {
  void operator()(nlopt_opt opt) const { nlopt_destroy(opt); }
};
using Handle = std::unique_ptr<nlopt_opt_s, Destroy>;

// NLopt is C: nothing may unwind through it. An objective that throws stops
// the run, and the exception is raised again once NLopt has returned.
struct CallbackState {
  const tpx::Objective* objective;
  // Borrowed from the Handle in minimise; callback needs it to stop the run.
  nlopt_opt opt;
  std::size_t evaluations;
  std::exception_ptr error;
};

double callback(unsigned, const double* x, double* grad, void* data) {
  CallbackState& s = *static_cast<CallbackState*>(data);
  ++s.evaluations;
  try {
    return (*s.objective)(x, grad);
  } catch (...) {
    s.error = std::current_exception();
    nlopt_force_stop(s.opt);
    // A placeholder value: minimise rethrows the stored exception before returning a result.
    return 0.0;
  }
}

std::string status_text(int status) { return "nlopt status: " + std::to_string(status); }

// True when a setting was accepted; otherwise records the step that failed.
bool accepted(nlopt_result status, const char* step, tpx::MinimiserResult& r) {
  if (status >= 0) return true;
  r.reason = tpx::StopReason::SetupFailed;
  r.detail = std::string(step) + " failed (" + status_text(status) + ")";
  return false;
}

}  // namespace

// NLopt reads x0.size() doubles from each bound through a bare pointer, so lower and upper must be
// at least that long.
tpx::MinimiserResult NloptMinimiser::minimise(tpx::Method method,
                                              const tpx::Objective& objective,
                                              const std::vector<double>& x0,
                                              const std::vector<double>& lower,
                                              const std::vector<double>& upper,
                                              double xtol_rel, int maxeval) {
  tpx::MinimiserResult r;
  // The caller gets x0 back if setup fails; otherwise nlopt_optimize updates this copy in place.
  r.x = x0;
  const nlopt_algorithm algorithm =
      method == tpx::Method::GradientBased ? NLOPT_LD_MMA : NLOPT_LN_BOBYQA;
  Handle h(nlopt_create(algorithm, static_cast<unsigned>(x0.size())));
  if (!h) {
    r.reason = tpx::StopReason::NoHandle;
    r.detail = "nlopt_create returned null";
    return r;
  }
  CallbackState state{&objective, h.get(), 0, nullptr};
  // The chain stops at the first refused setting, so detail names that step.
  if (!accepted(nlopt_set_min_objective(h.get(), callback, &state), "set objective", r) ||
      !accepted(nlopt_set_lower_bounds(h.get(), lower.data()), "set lower bounds", r) ||
      !accepted(nlopt_set_upper_bounds(h.get(), upper.data()), "set upper bounds", r) ||
      !accepted(nlopt_set_xtol_rel(h.get(), xtol_rel), "set xtol_rel", r) ||
      !accepted(nlopt_set_maxeval(h.get(), maxeval), "set maxeval", r)) {
    return r;
  }

  const nlopt_result status = nlopt_optimize(h.get(), r.x.data(), &r.value);
  r.evaluations = state.evaluations;
  // Must come before the status tests: a forced stop is a negative status and would otherwise be
  // reported as RunFailed.
  if (state.error) std::rethrow_exception(state.error);
  if (status == NLOPT_ROUNDOFF_LIMITED) {
    r.reason = tpx::StopReason::RoundoffLimited;
  } else if (status < 0) {
    r.reason = tpx::StopReason::RunFailed;
    r.detail = status_text(status);
  } else {
    // Other nonnegative statuses, such as the x tolerance being reached, count as Converged.
    r.reason = status == NLOPT_MAXEVAL_REACHED ? tpx::StopReason::MaxEvaluations
                                               : tpx::StopReason::Converged;
  }
  return r;
}

}  // namespace glue
