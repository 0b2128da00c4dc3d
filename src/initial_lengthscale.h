// Initial length-scale estimation: the MMA run over [log theta, p logits].
#ifndef TPX_INITIAL_LENGTHSCALE_H
#define TPX_INITIAL_LENGTHSCALE_H

#include "tpx_arma.h"

namespace tpx {

// Returns the optimised [log theta, u_1 ... u_p].
arma::vec run_initial_optimization(const arma::mat& X, const arma::vec& y,
                                   double start, double lower, double upper,
                                   double q, bool noise);

// NLopt objective over initial_objective; a failed evaluation scores 1e20
// with a zero gradient. Defined beside the objective (free of R).
double initial_objective_callback(unsigned n, const double* x, double* grad, void* data);

}  // namespace tpx

#endif
