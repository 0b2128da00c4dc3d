#include "neighbour_scale.h"

#include <cmath>
#include <limits>

#include "neighbours.h"

namespace tpx {

namespace {

// Mean over the rows that have one of the distance to the nearest row that
// differs from them; NaN when all rows are equal. O(n^2 p), only reached when
// the neighbour distances are all 0.
double mean_nearest_distinct(const arma::mat& X) {
  const arma::uword n = X.n_rows;
  double sum = 0.0;
  arma::uword count = 0;
  for (arma::uword i = 0; i < n; ++i) {
    double best = std::numeric_limits<double>::infinity();
    for (arma::uword k = 0; k < n; ++k) {
      double d2 = 0.0;
      for (arma::uword j = 0; j < X.n_cols; ++j) {
        const double diff = X(i, j) - X(k, j);
        d2 += diff * diff;
      }
      if (d2 > 0.0 && d2 < best) best = d2;
    }
    if (best < std::numeric_limits<double>::infinity()) {
      sum += std::sqrt(best);
      ++count;
    }
  }
  return count > 0 ? sum / static_cast<double>(count) : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

double knn_scale(const arma::mat& X, std::uint64_t k, double range_scale) {
  const KnnResult knn = knn_distances(X, k);
  const double mean = arma::mean(knn.dist.col(knn.dist.n_cols - 1));
  if (mean > 0.0) return std::log(mean);
  const double distinct = mean_nearest_distinct(X);
  return distinct > 0.0 ? std::log(distinct) : std::log(range_scale);
}

}  // namespace tpx
