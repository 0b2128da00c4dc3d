// Eigen for the whole core, included here first so that its own warnings stay
// out of every build: GCC drops the alignment attributes of Eigen's SIMD
// packet types in template arguments (-Wignored-attributes), a few hundred
// lines per file that would hide a warning of ours. The pragma follows the
// warning's location, so instantiations from our code are quiet too. The
// dense kernels include only this, not Armadillo: they are compiled once
// more per instruction set.
#ifndef TPX_EIGEN_HPP
#define TPX_EIGEN_HPP

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#endif

#include <Eigen/Dense>

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#endif
