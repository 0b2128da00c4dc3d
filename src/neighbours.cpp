#include "neighbours.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "finite.h"
#include "kd_tree.h"

namespace tpx {

KnnResult knn_distances(const arma::mat& X, std::uint64_t k) {
  if (k == 0) throw std::runtime_error("kNN requires at least one neighbor");
  const std::uint64_t n = X.n_rows, p = X.n_cols;
  if (n < 2) throw std::runtime_error("kNN requires at least two rows");
  const std::uint64_t kk = std::min<std::uint64_t>(k, n - 1);

  // The tree wants each row's coordinates contiguous.
  std::vector<double> buffer(n * p);
  for (std::uint64_t j = 0; j < p; ++j) {
    const double* col = X.colptr(j);
    for (std::uint64_t i = 0; i < n; ++i) buffer[i * p + j] = col[i];
  }
  const KDTree tree(buffer, n, p, 16);

  KnnResult result;
  result.index.zeros(n, kk);
  result.dist.zeros(n, kk);
  for (std::uint64_t i = 0; i < n; ++i) {
    const KDTree::QueryResult q = tree.knn_query(buffer.data() + i * p, kk, true, i);
    if (q.index.size() != kk) {
      throw std::runtime_error("kNN search returned fewer neighbors than requested");
    }
    for (std::uint64_t j = 0; j < kk; ++j) {
      result.index(i, j) = static_cast<std::uint32_t>(q.index[j]);
      const double d = q.dist2[j];
      result.dist(i, j) = d > 0.0 ? std::sqrt(d) : 0.0;
    }
  }
  return result;
}

arma::vec softmax_weights(const arma::vec& u) {
  const double m = u.max();
  arma::vec e(u.n_elem);
  double s = 0.0;
  for (arma::uword i = 0; i < u.n_elem; ++i) {
    e[i] = std::exp(u[i] - m);
    s += e[i];
  }
  if (!is_positive_finite(s)) {
    throw std::runtime_error("softmax normalization failed");
  }
  return e / s;
}

double max_column_range(const arma::mat& X) {
  if (X.n_cols == 0) return 0.0;
  double r = 0.0;
  for (arma::uword j = 0; j < X.n_cols; ++j) {
    const double spread = X.col(j).max() - X.col(j).min();
    if (spread > r) r = spread;
  }
  return r;
}

}  // namespace tpx
