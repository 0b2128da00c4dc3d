// The leave-one-out pass: from R^-1 and R, kept in the two triangles of one
// matrix, the vectors v, b and diag(R^-1), and from them every row's
// leave-one-out mean, standard deviation and score, in O(n^2).
#ifndef TPX_MODEL_LOO_HPP
#define TPX_MODEL_LOO_HPP

#include "../third_party.hpp"
#include <algorithm>
#include <cmath>

namespace tpx {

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
inline void kernel_times_from_lower(const arma::mat& K, const arma::vec& r_diag,
                                    const arma::vec& x, arma::vec& out) {
  const arma::uword n = K.n_rows;
  out.zeros(n);
  for (arma::uword j = 0; j < n; ++j) {
    const double* col = K.colptr(j);  // R(i, j) for i > j
    double s = r_diag[j] * x[j];
    const double xj = x[j];
    for (arma::uword i = j + 1; i < n; ++i) {
      s += col[i] * x[i];
      out[i] += col[i] * xj;
    }
    out[j] += s;
  }
}

// out = P x with P = R^-1 read from K's upper triangle, diagonal included.
inline void inverse_times_from_upper(const arma::mat& K, const arma::vec& x, arma::vec& out) {
  const arma::uword n = K.n_rows;
  out.zeros(n);
  for (arma::uword j = 0; j < n; ++j) {
    const double* col = K.colptr(j);  // P(i, j) for i <= j
    const double xj = x[j];
    double s = col[j] * xj;
    for (arma::uword i = 0; i < j; ++i) {
      s += col[i] * x[i];
      out[i] += col[i] * xj;
    }
    out[j] += s;
  }
}

// R's condition number is at most n (1 + nugget) / nugget. Below this bound
// the inverse's product is as accurate as triangular solves to well under
// the noise of any fit, so refinement only costs time.
constexpr double kRefineConditionBound = 1e8;

inline bool needs_refinement(arma::uword n, double nugget) {
  return !(nugget * kRefineConditionBound >= static_cast<double>(n) * (1.0 + nugget));
}

// One step of iterative refinement of x ~ R^-1 rhs, with K holding P above
// and R below the diagonal. A product with the explicit inverse leaves a
// residual of order cond(R) eps relative to rhs (1e-5 at the 1e11 of a
// noise-free fit); one step brings it down to what triangular solves leave,
// which is what the interpolation penalty of the search measures.
inline void refine_solution(const arma::mat& K, const arma::vec& r_diag, const arma::vec& rhs,
                            arma::vec& x, arma::vec& residual, arma::vec& correction) {
  kernel_times_from_lower(K, r_diag, x, residual);
  residual = rhs - residual;
  inverse_times_from_upper(K, residual, correction);
  x += correction;
}

// Closed-form leave-one-out means, numerator -h_i / dInv_i from the full
// factorisation over the denominator o_i (the off-diagonal part of (R d)_i),
// and their standard deviations; s is theta^(2q), kd R's diagonal.
inline void loo_predictions(const arma::vec& y, const arma::vec& d, const arma::vec& o,
                            const arma::vec& r, double kd, const arma::vec& v, const arma::vec& b,
                            const arma::vec& dInv, double s, arma::vec& pred, arma::vec& resid,
                            arma::vec& sd, arma::vec& scores) {
  const arma::uword n = y.n_elem;
  pred.set_size(n);
  resid.set_size(n);
  sd.set_size(n);
  scores.set_size(n);
  const double s2 = s * s;
  for (arma::uword i = 0; i < n; ++i) {
    const double hi = (v[i] - r[i] * dInv[i]) - (b[i] - kd * y[i] * dInv[i]) * d[i];
    pred[i] = -hi / (dInv[i] * o[i]);
    resid[i] = y[i] - pred[i];
    double var = s2 / (o[i] * o[i] * dInv[i]);
    if (var < 0.0) var = 0.0;
    sd[i] = std::sqrt(var);
    scores[i] = std::abs(resid[i]) / sd[i];
  }
}

}  // namespace tpx

#endif
