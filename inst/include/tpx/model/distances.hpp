// Weighted squared Euclidean distances, always summed from coordinate
// differences: the expanded form |a|^2 + |b|^2 - 2 a.b cancels for data far
// from the origin.
#ifndef TPX_MODEL_DISTANCES_HPP
#define TPX_MODEL_DISTANCES_HPP

#include "../third_party.hpp"
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "../parallel.hpp"

namespace tpx {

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

// Upper triangle (diagonal zero) of D(i,k) = sum_j w_j (X(i,j) - X(k,j))^2,
// the one route to every kernel matrix: fit, prediction and rebuilt fit
// objects get the same bits. The strictly lower triangle is not written.
// D must be n x n.
inline void weighted_dist2_upper(arma::mat& D, const arma::mat& X, const arma::vec& w,
                                 int threads = 1) {
  const arma::uword n = X.n_rows, p = X.n_cols;
  if (w.n_elem != p) throw std::runtime_error("weighted_inputs: need one weight per input column");
  if (D.n_rows != n || D.n_cols != n) throw std::runtime_error("weighted distances: D is not n x n");
  const std::ptrdiff_t nn = static_cast<std::ptrdiff_t>(n);
  double* out = D.memptr();
  parallel::for_items(nn, 16, threads, nn >= 256, [&](std::ptrdiff_t k, int) {
    double* col = out + k * nn;
    for (std::ptrdiff_t i = 0; i <= k; ++i) col[i] = 0.0;
    for (arma::uword j = 0; j < p; ++j) {
      const double wj = w[j];
      if (wj == 0.0) continue;  // a zero weight contributes nothing
      const double* c = X.colptr(j);
      const double ck = c[k];
      for (std::ptrdiff_t i = 0; i < k; ++i) {
        const double diff = c[i] - ck;
        col[i] = wj * (diff * diff) + col[i];
      }
    }
    col[k] = 0.0;
  });
}

}  // namespace tpx

#endif
