// Each row's nearest other rows, through the k-d tree.
#ifndef TPX_INITIAL_NEIGHBOURS_HPP
#define TPX_INITIAL_NEIGHBOURS_HPP

#include "../third_party.hpp"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../checkpoint.hpp"
#include "../errors.hpp"
#include "../model/geometry.hpp"

namespace tpx {

struct KnnResult {
  arma::Mat<std::uint32_t> index;  // 0-based row numbers, nearest first
  arma::mat dist;                  // Euclidean distances, ascending per row
};

// The min(k, n - 1) nearest other rows of every row, on up to `threads`
// threads (each row's query is its own, so the result does not depend on
// them); the checkpoint is reached every few thousand rows, on this thread.
inline KnnResult knn_distances(const arma::mat& X, std::uint64_t k,
                               const Checkpoint& checkpoint = Checkpoint(), int threads = 1) {
  if (k == 0) throw ArgumentError("kNN requires at least one neighbor");
  const std::uint64_t n = X.n_rows, p = X.n_cols;
  if (n < 2) throw ArgumentError("kNN requires at least two rows");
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
  const int nt = std::max(threads, 1);
  std::vector<KDTree::Query> bufs(static_cast<std::size_t>(nt));
  // a pool thread must not throw: a short answer is flagged, then thrown here
  std::vector<char> short_answer(static_cast<std::size_t>(nt), 0);
  const std::uint64_t stride = 4096;
  for (std::uint64_t first = 0; first < n; first += stride) {
    reach(checkpoint);
    const std::uint64_t count = std::min(stride, n - first);
    parallel::for_items(static_cast<std::ptrdiff_t>(count), 64, nt, nt > 1,
                        [&](std::ptrdiff_t t, int slot) {
      const std::uint64_t i = first + static_cast<std::uint64_t>(t);
      const KDTree::QueryResult& q = tree.knn_query(buffer.data() + i * p, kk, true, i,
                                                    bufs[static_cast<std::size_t>(slot)]);
      if (q.index.size() != kk) {
        short_answer[static_cast<std::size_t>(slot)] = 1;
        return;
      }
      for (std::uint64_t j = 0; j < kk; ++j) {
        result.index(i, j) = static_cast<std::uint32_t>(q.index[j]);
        const double d = q.dist2[j];
        result.dist(i, j) = d > 0.0 ? std::sqrt(d) : 0.0;
      }
    });
    for (const char s : short_answer) {
      if (s) throw NumericalError("kNN search returned fewer neighbors than requested");
    }
  }
  return result;
}

}  // namespace tpx

#endif
