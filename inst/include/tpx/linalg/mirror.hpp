// Symmetric storage: the routines here work on the upper triangle, and a
// consumer that needs the full matrix mirrors it once.
#ifndef TPX_LINALG_MIRROR_HPP
#define TPX_LINALG_MIRROR_HPP

#include "../third_party.hpp"

#include <algorithm>
#include <cstddef>

#include "../errors.hpp"
#include "backend.hpp"
#include "../parallel.hpp"

namespace tpx {
namespace linalg {

// Copies the upper triangle over the strictly lower one, in tiles so that both
// sides are read and written a cache line at a time.
inline void mirror_upper(arma::mat& A, int threads) {
  if (A.n_rows != A.n_cols) throw ArgumentError("mirror_upper: matrix is not square");
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(A.n_rows);
  constexpr std::ptrdiff_t tile = 32;
  double* a = A.memptr();
  const std::ptrdiff_t n_tiles = (n + tile - 1) / tile;
  parallel::for_items(n_tiles, 1, threads, n >= 512, [&](std::ptrdiff_t tj, int) {
    const std::ptrdiff_t j0 = tj * tile, j1 = std::min(n, j0 + tile);
    for (std::ptrdiff_t i0 = j0; i0 < n; i0 += tile) {
      const std::ptrdiff_t i1 = std::min(n, i0 + tile);
      for (std::ptrdiff_t j = j0; j < j1; ++j) {
        for (std::ptrdiff_t i = std::max(i0, j + 1); i < i1; ++i) a[i + j * n] = a[j + i * n];
      }
    }
  });
}

}  // namespace linalg
}  // namespace tpx

#endif
