// Weighted squared Euclidean distances, always in the expanded form
// |a|^2 + |b|^2 - 2 a.b from BLAS Gram products.
#ifndef TPX_MODEL_DISTANCES_HPP
#define TPX_MODEL_DISTANCES_HPP

#include <armadillo>
#include <cmath>
#include <stdexcept>

namespace tpx {

// Slice j holds the squared differences along input column j.
struct DimensionCache {
  arma::cube slices;
};

namespace detail {

// Squares accumulated column by column, so the order of additions is fixed.
inline arma::vec row_sums_of_squares(const arma::mat& A) {
  arma::vec s(A.n_rows, arma::fill::zeros);
  for (arma::uword j = 0; j < A.n_cols; ++j) {
    s += arma::square(A.col(j));
  }
  return s;
}

inline void clamp_negative(arma::mat& D) {
  // NaN fails the comparison and stays NaN.
  D.for_each([](double& x) { if (x < 0.0) x = 0.0; });
}

}  // namespace detail

inline arma::mat weighted_inputs(const arma::mat& X, const arma::vec& w) {
  if (w.n_elem != X.n_cols) {
    throw std::runtime_error("weighted_inputs: need one weight per input column");
  }
  arma::mat Xw = X;
  for (arma::uword j = 0; j < X.n_cols; ++j) {
    Xw.col(j) *= std::sqrt(w[j]);
  }
  return Xw;
}

inline arma::mat pairwise_dist2(const arma::mat& A) {
  const arma::uword m = A.n_rows;
  if (A.n_elem == 0) return arma::mat(m, m, arma::fill::zeros);
  const arma::vec s = detail::row_sums_of_squares(A);
  // A * A.t() on one operand goes through BLAS syrk, so G is exactly symmetric.
  // The distances overwrite the Gram matrix in place: no second m x m matrix.
  arma::mat D = A * A.t();
  for (arma::uword k = 0; k < m; ++k) {
    double* col = D.colptr(k);
    for (arma::uword i = 0; i < m; ++i) col[i] = (s[i] + s[k]) - 2.0 * col[i];
  }
  detail::clamp_negative(D);
  D.diag().zeros();
  return D;
}

inline arma::mat cross_dist2(const arma::mat& A, const arma::mat& B) {
  if (A.n_cols != B.n_cols) throw std::runtime_error("cross_dist2 dimension mismatch");
  const arma::uword m = A.n_rows, k = B.n_rows;
  if (A.n_cols == 0) return arma::mat(m, k, arma::fill::zeros);
  const arma::vec s = detail::row_sums_of_squares(A);
  const arma::vec t = detail::row_sums_of_squares(B);
  arma::mat D = A * B.t();  // Gram matrix, overwritten in place
  for (arma::uword l = 0; l < k; ++l) {
    double* col = D.colptr(l);
    for (arma::uword i = 0; i < m; ++i) col[i] = (s[i] + t[l]) - 2.0 * col[i];
  }
  detail::clamp_negative(D);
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
  cache.slices.zeros(n, n, p);
  for (arma::uword j = 0; j < p; ++j) {
    const arma::vec c = X.col(j);
    const arma::vec q = c % c;
    const arma::mat G = c * c.t();
    arma::mat& E = cache.slices.slice(j);
    for (arma::uword k = 0; k < n; ++k) {
      for (arma::uword i = 0; i < n; ++i) {
        E(i, k) = (q[i] + q[k]) - 2.0 * G(i, k);
      }
    }
    detail::clamp_negative(E);
    E.diag().zeros();
  }
  return cache;
}

inline arma::mat weighted_pairwise_dist2_from_cache(const DimensionCache& cache,
                                                    const arma::vec& w) {
  const arma::cube& C = cache.slices;
  if (w.n_elem != C.n_slices) {
    throw std::runtime_error("weighted_pairwise_dist2_from_cache dimension mismatch");
  }
  arma::mat D(C.n_rows, C.n_cols, arma::fill::zeros);
  for (arma::uword j = 0; j < C.n_slices; ++j) {
    const double wj = w[j];
    if (wj == 0.0) continue;  // a zero weight contributes nothing
    const double* src = C.slice_memptr(j);
    double* dst = D.memptr();
    for (arma::uword e = 0; e < D.n_elem; ++e) {
      const double term = wj * src[e];
      dst[e] = term + dst[e];
    }
  }
  D.diag().zeros();
  return D;
}

}  // namespace tpx

#endif
