// The core's Minimiser over NLopt, reached through the C callables that the
// nloptr package registers (this package links no NLopt library of its own).
#ifndef TPX_NLOPT_MINIMISER_H
#define TPX_NLOPT_MINIMISER_H

#include <tpx/search/minimiser.hpp>

namespace glue {

class NloptMinimiser : public tpx::Minimiser {
 public:
  tpx::MinimiserResult minimise(tpx::Method method, const tpx::Objective& objective,
                                const std::vector<double>& x0,
                                const std::vector<double>& lower,
                                const std::vector<double>& upper, double xtol_rel,
                                int maxeval) override;
};

}  // namespace glue

#endif
