// Weighted squared Euclidean distances, always in the expanded form
// |a|^2 + |b|^2 - 2 a.b from BLAS Gram products.
#ifndef TPX_DISTANCES_H
#define TPX_DISTANCES_H

#include "tpx_arma.h"

namespace tpx {

// Slice j holds the squared differences along input column j.
struct DimensionCache {
  arma::cube slices;
};

arma::mat weighted_inputs(const arma::mat& X, const arma::vec& w);
arma::mat pairwise_dist2(const arma::mat& A);
arma::mat cross_dist2(const arma::mat& A, const arma::mat& B);
DimensionCache build_dimension_cache(const arma::mat& X);
arma::mat weighted_pairwise_dist2_from_cache(const DimensionCache& cache, const arma::vec& w);

}  // namespace tpx

#endif
