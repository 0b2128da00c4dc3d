// The core's Minimiser over Debian's NLopt library, for the standalone tests.
#ifndef TPX_TESTS_NLOPT_ADAPTER_H
#define TPX_TESTS_NLOPT_ADAPTER_H

#include <nlopt.h>

#include <exception>
#include <memory>
#include <string>

#include <tpx/search/minimiser.hpp>

class NloptMinimiser : public tpx::Minimiser {
 public:
  tpx::MinimiserResult minimise(tpx::Method method, const tpx::Objective& objective,
                                const std::vector<double>& x0,
                                const std::vector<double>& lower,
                                const std::vector<double>& upper, double xtol_rel,
                                int maxeval) override {
    // Reaches the C callback through its void* argument; it lives on this stack frame, which
    // outlasts nlopt_optimize().
    struct State {
      const tpx::Objective* f;
      nlopt_opt opt;
      std::size_t evaluations;
      std::exception_ptr error;
    };
    tpx::MinimiserResult r;
    r.x = x0;
    // The deleter frees the NLopt handle on the rethrow below as well as on a normal return.
    std::unique_ptr<nlopt_opt_s, void (*)(nlopt_opt)> h(
        nlopt_create(method == tpx::Method::GradientBased ? NLOPT_LD_MMA : NLOPT_LN_BOBYQA,
                     static_cast<unsigned>(x0.size())),
        nlopt_destroy);
    State st{&objective, h.get(), 0, nullptr};
    // Captures nothing, which is what lets the lambda convert to the plain function pointer NLopt
    // takes.
    auto cb = [](unsigned, const double* x, double* g, void* data) {
      State& s = *static_cast<State*>(data);
      ++s.evaluations;
      try {
        return (*s.f)(x, g);
      } catch (...) {
        // An exception must not unwind through NLopt's C frames: it is parked here, the run is
        // told to stop, and the 0.0 is a dummy value.
        s.error = std::current_exception();
        nlopt_force_stop(s.opt);
        return 0.0;
      }
    };
    nlopt_set_min_objective(h.get(), cb, &st);
    nlopt_set_lower_bounds(h.get(), lower.data());
    nlopt_set_upper_bounds(h.get(), upper.data());
    nlopt_set_xtol_rel(h.get(), xtol_rel);
    nlopt_set_maxeval(h.get(), maxeval);
    const nlopt_result status = nlopt_optimize(h.get(), r.x.data(), &r.value);
    r.evaluations = st.evaluations;
    // Comes before the status tests: a forced stop is a negative status too and would end as
    // RunFailed, losing the objective's own exception.
    if (st.error) std::rethrow_exception(st.error);
    // This status is itself negative, so it has to be tested before status < 0.
    if (status == NLOPT_ROUNDOFF_LIMITED) {
      r.reason = tpx::StopReason::RoundoffLimited;
    } else if (status < 0) {
      r.reason = tpx::StopReason::RunFailed;
      r.detail = "nlopt status: " + std::to_string(status);
    } else if (status == NLOPT_MAXEVAL_REACHED) {
      r.reason = tpx::StopReason::MaxEvaluations;
    }
    return r;
  }
};

#endif
