// Neighbour-based leave-one-out error that seeds log theta and the input
// weights, with its gradient over [log theta, u_1 ... u_p].
#ifndef TPX_INITIAL_OBJECTIVE_H
#define TPX_INITIAL_OBJECTIVE_H

#include "tpx_arma.h"

namespace tpx {

struct InitialObjectiveData {
  const arma::mat& X;  // unweighted inputs, n x p
  const arma::vec& y;
  int p;
  double q;  // resolved kernel shape
  bool noise;  // 2p + 1 neighbours with noise, p + 1 without
};

struct InitialObjectiveValue {
  double value;
  arma::vec gradient;  // p + 1 elements when asked for, empty otherwise
};

// Neighbour sets are searched anew at every call and held fixed when
// differentiating.
InitialObjectiveValue initial_objective(const arma::vec& par, const InitialObjectiveData& data,
                                        bool want_gradient);

}  // namespace tpx

#endif
