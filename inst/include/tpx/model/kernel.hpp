// Kernel matrix, the d vector, and the leave-one-out vectors from the inverse
// of the kernel matrix computed from one factorisation.
#ifndef TPX_MODEL_KERNEL_HPP
#define TPX_MODEL_KERNEL_HPP

#include "../third_party.hpp"
#include <algorithm>
#include <cmath>
#include <limits>

#include "../errors.hpp"
#include "../linalg/kernel_power.hpp"
#include "finite.hpp"

namespace tpx {

inline void check_kernel_shape(double theta, double q) {
  if (!is_positive_finite(theta)) throw NumericalError("theta must be positive");
  if (!is_positive_finite(q)) throw NumericalError("q must be positive");
}

inline arma::mat kernel_from_dist2(const arma::mat& D, double theta, double q) {
  check_kernel_shape(theta, q);
  const double t = theta * theta;
  arma::mat K(D.n_rows, D.n_cols);
  const double* src = D.memptr();
  double* dst = K.memptr();
  for (arma::uword e = 0; e < D.n_elem; ++e) dst[e] = src[e] / t + 1.0;
  linalg::NegativePower(q).apply(dst, dst, K.n_elem);
  return K;
}

// 1 / (off-diagonal row sums of R), R full and symmetric; scaled by
// theta^(2q) it is d.
inline void base_d_vector_into(const arma::mat& R, arma::vec& out) {
  const arma::uword n = R.n_rows;
  out.zeros(n);
  for (arma::uword k = 0; k < R.n_cols; ++k) out += R.col(k);
  for (arma::uword i = 0; i < n; ++i) out[i] = 1.0 / (out[i] - R(i, i));
}

inline arma::vec base_d_vector(const arma::mat& R) {
  arma::vec out;
  base_d_vector_into(R, out);
  return out;
}

// theta^(2q), the factor between the scaled and the unscaled kernel.
inline double theta_scaling(double theta, double q) {
  const double s = std::pow(theta, q + q);
  // The LOO variance divides by s^2, so that is what must stay finite.
  if (!(s > 0.0) || !(s * s <= std::numeric_limits<double>::max())) {
    throw NumericalError("theta scaling is not finite");
  }
  return s;
}

// K holds P = R^-1 on and above the diagonal and R strictly below it; R's
// diagonal is r_diag. One pass over the pairs i < j gives
//   dInv = diag(P), v = P r, b_i = sum_k P_ik y_k R_ki.
inline void loo_vectors_from_inverse(const arma::mat& K, const arma::vec& r_diag,
                                     const arma::vec& y, const arma::vec& r, arma::vec& v, arma::vec& b,
                                     arma::vec& dInv) {
  const arma::uword n = K.n_rows;
  v.zeros(n);
  b.zeros(n);
  dInv.set_size(n);
  const double* a = K.memptr();
  // Square tiles, so that R's entries, read across rows, stay in cache.
  constexpr arma::uword tile = 64;
  for (arma::uword j0 = 0; j0 < n; j0 += tile) {
    const arma::uword j1 = std::min(n, j0 + tile);
    for (arma::uword i0 = 0; i0 <= j0; i0 += tile) {
      for (arma::uword j = j0; j < j1; ++j) {
        const double* pj = a + j * n;  // column j: P(i, j) for i <= j
        const double rj = r[j], yj = y[j];
        const arma::uword i1 = std::min(j, i0 + tile);
        double vj = 0.0, bj = 0.0;
        for (arma::uword i = i0; i < i1; ++i) {
          const double p = pj[i];
          const double e = p * a[i * n + j];  // P(i,j) R(j,i)
          v[i] += p * rj;
          vj += p * r[i];
          b[i] += e * yj;
          bj += e * y[i];
        }
        v[j] += vj;
        b[j] += bj;
      }
    }
  }
  for (arma::uword j = 0; j < n; ++j) {
    const double pjj = a[j * n + j];
    dInv[j] = pjj;
    v[j] += pjj * r[j];
    b[j] += pjj * r_diag[j] * y[j];
  }
}

// out = R x with R read from K's strictly lower triangle and r_diag.
inline void kernel_times_from_lower(const arma::mat& K, double r_diag, const arma::vec& x,
                                    arma::vec& out) {
  const arma::uword n = K.n_rows;
  out.zeros(n);
  for (arma::uword j = 0; j < n; ++j) {
    const double* col = K.colptr(j);  // R(i, j) for i > j
    double s = r_diag * x[j];
    const double xj = x[j];
    for (arma::uword i = j + 1; i < n; ++i) {
      s += col[i] * x[i];
      out[i] += col[i] * xj;
    }
    out[j] += s;
  }
}

}  // namespace tpx

#endif
