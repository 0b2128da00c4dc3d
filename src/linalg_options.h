// The linear-algebra path and thread count, read from R's options at each call.
#ifndef TPX_LINALG_OPTIONS_H
#define TPX_LINALG_OPTIONS_H

#include "glue.h"

namespace glue {

// options(tpx.linalg = "eigen" | "lapack", tpx.threads = <int >= 1>); unset
// options give "eigen" on one thread. Errors name the offending option.
tpx::linalg::Options linalg_options();

// The same for fitting: on the "lapack" path the BLAS alone runs threads.
tpx::linalg::Options fit_linalg_options();

}  // namespace glue

#endif
