// Armadillo and Eigen for the whole core. RcppArmadillo.h, which must come
// first in R's glue, includes the same <armadillo>; its guard makes the
// include below a no-op there.
#ifndef TPX_THIRD_PARTY_HPP
#define TPX_THIRD_PARTY_HPP

#include <armadillo>

#include "eigen.hpp"

#endif
