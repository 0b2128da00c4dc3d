// The BOBYQA run of the main search over all parameters together.
#ifndef TPX_INNER_OPTIMIZER_H
#define TPX_INNER_OPTIMIZER_H

#include <vector>

#include "main_objective.h"
#include "nlopt_binding.h"
#include "tpx_arma.h"

namespace tpx {

// NLopt objective; data points to an ObjectiveContext. BOBYQA asks for no gradient.
double objective_callback(unsigned n, const double* x, double* grad, void* data);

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
