// Armadillo and Eigen for the whole core, included here first so that their
// own warnings stay out of every build: GCC drops the alignment attributes of
// Eigen's SIMD packet types in template arguments (-Wignored-attributes), a
// few hundred lines per file that would hide a warning of ours. The pragma
// follows the warning's location, so instantiations from our code are quiet
// too. RcppArmadillo.h, which must come first in R's glue, includes the same
// <armadillo>; its guard makes the include below a no-op there.
#ifndef TPX_THIRD_PARTY_HPP
#define TPX_THIRD_PARTY_HPP

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#endif

#include <armadillo>
#include <Eigen/Dense>

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#endif
