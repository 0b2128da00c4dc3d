// The data scales from which the length-scale search interval is derived:
// the typical spacing of the rows and the largest column range.
#ifndef TPX_INITIAL_NEIGHBOUR_SCALE_HPP
#define TPX_INITIAL_NEIGHBOUR_SCALE_HPP

#include "../third_party.hpp"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "../checkpoint.hpp"
#include "../errors.hpp"
#include "neighbours.hpp"

namespace tpx {

inline double max_column_range(const arma::mat& X) {
  if (X.n_cols == 0) return 0.0;
  double r = 0.0;
  for (arma::uword j = 0; j < X.n_cols; ++j) {
    const double spread = X.col(j).max() - X.col(j).min();
    if (spread > r) r = spread;
  }
  return r;
}

namespace detail {

// Mean over the rows that have one of the distance to the nearest row that
// differs from them; NaN when all rows are equal. O(n^2 p), only reached when
// the neighbour distances are all 0.
inline double mean_nearest_distinct(const arma::mat& X, const Checkpoint& checkpoint) {
  const arma::uword n = X.n_rows;
  double sum = 0.0;
  arma::uword count = 0;
  for (arma::uword i = 0; i < n; ++i) {
    if (i % 256 == 0) reach(checkpoint);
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

}  // namespace detail

// ln of the mean distance of the rows to their k'-th nearest other row,
// k' = min(k, n - 1). When that mean is 0 (every row has k' exact
// duplicates) the log would be -inf and the search interval unbounded, so the
// mean distance to the nearest row at a positive distance is used instead;
// with all rows equal, ln(range_scale).
inline double knn_scale(const arma::mat& X, std::uint64_t k, double range_scale,
                        const Checkpoint& checkpoint = Checkpoint()) {
  const KnnResult knn = knn_distances(X, k, checkpoint);
  const double mean = arma::mean(knn.dist.col(knn.dist.n_cols - 1));
  if (mean > 0.0) return std::log(mean);
  const double distinct = detail::mean_nearest_distinct(X, checkpoint);
  return distinct > 0.0 ? std::log(distinct) : std::log(range_scale);
}

struct DataScales {
  double range_scale;  // max(2^-26, largest column range)
  double knn_scale;    // ln of the neighbour spacing, see knn_scale()
};

// Both scales, for fitting and for the initial estimate alike. Without a
// theta the data must provide a scale, so all-constant columns stop the call.
inline DataScales data_scales(const arma::mat& X, bool theta_given, bool noise,
                              const Checkpoint& checkpoint = Checkpoint()) {
  const double range = max_column_range(X);
  // Finite values can still be too far apart for a distance between them.
  if (!(range <= std::numeric_limits<double>::max())) {
    throw ArgumentError("a column of X spans more than the largest double: a scale that overflows");
  }
  if (!theta_given && !(range > 0.0)) {
    throw ArgumentError("theta is required when all columns in X are constant");
  }
  const double range_scale = std::max(1.4901161193847656e-08, range);  // 2^-26
  const std::uint64_t k = noise ? static_cast<std::uint64_t>(X.n_cols) + 1 : 1;
  return DataScales{range_scale, knn_scale(X, k, range_scale, checkpoint)};
}

}  // namespace tpx

#endif
