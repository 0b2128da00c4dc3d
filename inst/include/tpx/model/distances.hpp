// Weighted squared Euclidean distances, always summed from coordinate
// differences: the expanded form |a|^2 + |b|^2 - 2 a.b cancels for data far
// from the origin.
#ifndef TPX_MODEL_DISTANCES_HPP
#define TPX_MODEL_DISTANCES_HPP

#include "../third_party.hpp"
#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace tpx {

// Slice j holds the squared differences along input column j.
struct DimensionCache {
  arma::cube slices;
};

inline arma::mat weighted_inputs(const arma::mat& X, const arma::vec& w) {
  if (w.n_elem != X.n_cols) {
    throw std::runtime_error("weighted_inputs: need one weight per input column");
  }
  arma::mat Xw = X;
  // Column by column through memptr: a 0-row matrix has no column to view.
  for (arma::uword j = 0; j < X.n_cols && X.n_rows > 0; ++j) {
    const double s = std::sqrt(w[j]);
    double* c = Xw.colptr(j);
    for (arma::uword i = 0; i < X.n_rows; ++i) c[i] *= s;
  }
  return Xw;
}

// D(i,l) = sum_j (A(i,j) - B(l,j))^2 into a pre-sized m x k matrix.
inline void cross_dist2_into(arma::mat& D, const arma::mat& A, const arma::mat& B) {
  if (A.n_cols != B.n_cols) throw std::runtime_error("cross_dist2 dimension mismatch");
  const arma::uword m = A.n_rows, k = B.n_rows;
  D.zeros();
  for (arma::uword j = 0; j < A.n_cols; ++j) {
    if (m == 0 || k == 0) break;
    const double* a = A.colptr(j);
    const double* b = B.colptr(j);
    for (arma::uword l = 0; l < k; ++l) {
      double* col = D.colptr(l);
      const double bl = b[l];
      for (arma::uword i = 0; i < m; ++i) {
        const double diff = a[i] - bl;
        col[i] += diff * diff;
      }
    }
  }
}

inline arma::mat cross_dist2(const arma::mat& A, const arma::mat& B) {
  arma::mat D(A.n_rows, B.n_rows);
  cross_dist2_into(D, A, B);
  return D;
}

inline arma::mat pairwise_dist2(const arma::mat& A) {
  arma::mat D = cross_dist2(A, A);
  D.diag().zeros();
  return D;
}

// The per-dimension cache holds n * n * p doubles; beyond 512 MiB every
// evaluation recomputes distances instead.
inline bool dimension_cache_fits(arma::uword n, arma::uword p) {
  const long double bytes = static_cast<long double>(n) * n * p * 8.0L;
  return bytes <= 536870912.0L;
}

inline DimensionCache build_dimension_cache(const arma::mat& X) {
  const arma::uword n = X.n_rows, p = X.n_cols;
  DimensionCache cache;
  cache.slices.set_size(n, n, p);
  for (arma::uword j = 0; j < p; ++j) {
    const double* c = X.colptr(j);
    double* E = cache.slices.slice_memptr(j);
    for (arma::uword k = 0; k < n; ++k) {
      for (arma::uword i = 0; i < n; ++i) {
        const double diff = c[i] - c[k];
        E[k * n + i] = diff * diff;
      }
    }
  }
  return cache;
}

// Upper triangle (diagonal zero) of D(i,k) = sum_j w_j (X(i,j) - X(k,j))^2,
// from the cache when given, else from X; the same bits either way. The
// strictly lower triangle is not written. D must be n x n.
inline void weighted_dist2_upper(arma::mat& D, const arma::mat& X, const arma::vec& w,
                                 const DimensionCache* cache, int threads = 1) {
  const arma::uword n = X.n_rows, p = X.n_cols;
  if (cache != nullptr && (w.n_elem != cache->slices.n_slices || cache->slices.n_rows != n ||
                           cache->slices.n_slices != p)) {
    throw std::runtime_error("weighted_pairwise_dist2_from_cache dimension mismatch");
  }
  if (w.n_elem != p) throw std::runtime_error("weighted_inputs: need one weight per input column");
  if (D.n_rows != n || D.n_cols != n) throw std::runtime_error("weighted distances: D is not n x n");
  const std::ptrdiff_t nn = static_cast<std::ptrdiff_t>(n);
  double* out = D.memptr();
  (void)threads;
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads > 1 ? threads : 1) schedule(static, 16)
#endif
  for (std::ptrdiff_t k = 0; k < nn; ++k) {
    double* col = out + k * nn;
    for (std::ptrdiff_t i = 0; i <= k; ++i) col[i] = 0.0;
    for (arma::uword j = 0; j < p; ++j) {
      const double wj = w[j];
      if (wj == 0.0) continue;  // a zero weight contributes nothing
      if (cache != nullptr) {
        const double* src = cache->slices.slice_memptr(j) + k * nn;
        for (std::ptrdiff_t i = 0; i < k; ++i) col[i] = wj * src[i] + col[i];
      } else {
        const double* c = X.colptr(j);
        const double ck = c[k];
        for (std::ptrdiff_t i = 0; i < k; ++i) {
          const double diff = c[i] - ck;
          col[i] = wj * (diff * diff) + col[i];
        }
      }
    }
    col[k] = 0.0;
  }
}

}  // namespace tpx

#endif
