// Nearest-neighbour distances, softmax weights and the column range.
#ifndef TPX_NEIGHBOURS_H
#define TPX_NEIGHBOURS_H

#include <cstdint>

#include "tpx_arma.h"

namespace tpx {

struct KnnResult {
  arma::Mat<std::uint32_t> index;  // 0-based row numbers, nearest first
  arma::mat dist;                  // Euclidean distances, ascending per row
};

KnnResult knn_distances(const arma::mat& X, std::uint64_t k);
arma::vec softmax_weights(const arma::vec& u);
double max_column_range(const arma::mat& X);

}  // namespace tpx

#endif
