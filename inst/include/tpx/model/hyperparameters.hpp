// The kernel's hyperparameters in natural units: what the search decodes its
// vector into and every model computation takes.
#ifndef TPX_MODEL_HYPERPARAMETERS_HPP
#define TPX_MODEL_HYPERPARAMETERS_HPP

#include "../third_party.hpp"

namespace tpx {

struct Hyperparameters {
  double theta;
  double nugget;
  arma::vec w;  // input weights, non-negative, summing to 1
};

}  // namespace tpx

#endif
