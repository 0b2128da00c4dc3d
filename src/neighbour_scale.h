// Typical spacing of the training rows, the data scale from which the
// length-scale search interval is derived.
#ifndef TPX_NEIGHBOUR_SCALE_H
#define TPX_NEIGHBOUR_SCALE_H

#include <cstdint>

#include "tpx_arma.h"

namespace tpx {

// ln of the mean distance of the rows to their k'-th nearest other row,
// k' = min(k, n - 1). When that mean is 0 (every row has k' exact
// duplicates) the log would be -inf and the search interval unbounded, so the
// mean distance to the nearest row at a positive distance is used instead;
// with all rows equal, ln(range_scale).
double knn_scale(const arma::mat& X, std::uint64_t k, double range_scale);

}  // namespace tpx

#endif
