// How many bytes this process may still allocate: the smallest of the
// system's available memory and the headroom under the address-space and
// data-segment limits (ulimit -v / -d). Infinity when nothing is known.
#ifndef TPX_MEMORY_H
#define TPX_MEMORY_H

#include "glue.h"

namespace glue {

double available_memory();

// Bytes a prediction of `rows` new rows from n training rows allocates beside
// the fit object, which holds the kernel matrix (has_R) and the vectors
// prediction needs (has_cache) or not; type is the interval type, 0 for none;
// factor_ready: a kept factor serves the intervals.
double prediction_bytes(arma::uword n, arma::uword p, arma::uword rows, int type, bool has_R,
                        bool has_cache, bool factor_ready = false);

}  // namespace glue

#endif
