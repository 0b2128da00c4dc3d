// One column of the kernel between the training rows and a new point,
// relative to its largest entry, the one route for prediction and the local
// model's blocks; and the predictive variance from the factor's solve.
#ifndef TPX_MODEL_KERNEL_COLUMN_HPP
#define TPX_MODEL_KERNEL_COLUMN_HPP

#include "../third_party.hpp"
#include <algorithm>
#include <cmath>
#include <limits>

#include "../linalg/kernel_power.hpp"
#include "geometry.hpp"

namespace tpx {

namespace detail {

// B_j / B_min for a new point so far away that some B_j overflow: the
// differences are taken halved and measured in units of the largest one, so
// B_j = 1 + 4 M^2 S_j / t with S_j <= p, and the ratios (c + S_j) / (c + S_min)
// with c = t / (4 M^2) never overflow. bmin: B_min, Inf when it overflows.
inline void far_kernel_ratios(const arma::mat& Xw_train, const arma::mat& Xw_new, arma::uword i,
                              double t, double* k, double& bmin) {
  const arma::uword n = Xw_train.n_rows, p = Xw_train.n_cols;
  double top = 0.0;
  for (arma::uword l = 0; l < p; ++l) {
    const double* a = Xw_train.colptr(l);
    const double x = 0.5 * Xw_new(i, l);
    for (arma::uword j = 0; j < n; ++j) top = std::max(top, std::fabs(0.5 * a[j] - x));
  }
  double smin = std::numeric_limits<double>::infinity();
  for (arma::uword j = 0; j < n; ++j) {
    double sum = 0.0;
    for (arma::uword l = 0; l < p; ++l) {
      const double h = (0.5 * Xw_train(j, l) - 0.5 * Xw_new(i, l)) / top;
      sum += h * h;
    }
    k[j] = sum;
    smin = std::min(smin, sum);
  }
  const double c = t / (4.0 * top) / top;
  const double base = c + smin;
  for (arma::uword j = 0; j < n; ++j) {
    if (base > 0.0) {
      k[j] = (c + k[j]) / base;
    } else {
      k[j] = k[j] == 0.0 ? 1.0 : std::numeric_limits<double>::infinity();
    }
  }
  bmin = 1.0 + (4.0 * top) * (top * smin) / t;
  if (!(bmin >= 1.0)) bmin = 1.0;
}

}  // namespace detail

// B = 1 + D / t between the rows of Xw_train and row i of Xw_new into k,
// then (B_j / min B)^-q, so that the column's largest entry is 1 and a far
// point's mean stays finite; returns (min B)^-q, the factor that gives back
// the kernel (0 once it underflows: the point is then beyond every row).
inline double relative_kernel_column(const arma::mat& Xw_train, const arma::mat& Xw_new,
                                     arma::uword i, double t,
                                     const linalg::NegativePower& power, double* k) {
  const arma::uword n = Xw_train.n_rows;
  point_dist2(Xw_train, Xw_new, i, k);
  double bmin = std::numeric_limits<double>::infinity();
  bool overflow = false;
  for (arma::uword j = 0; j < n; ++j) {
    k[j] = k[j] / t + 1.0;
    if (k[j] < bmin) bmin = k[j];
    overflow = overflow || !(k[j] <= std::numeric_limits<double>::max());
  }
  if (overflow) {
    detail::far_kernel_ratios(Xw_train, Xw_new, i, t, k, bmin);
  } else if (bmin > 1.0 && std::isfinite(bmin)) {
    for (arma::uword j = 0; j < n; ++j) k[j] /= bmin;
  } else {
    bmin = 1.0;
  }
  power.apply(k, k, n);
  return power(bmin);
}

// sigma2[col] = (1 + nugget) - s2 |t|^2 for the columns t of T = U'^-1 K*':
// the last pivot of the Cholesky factor of R bordered by the point, so its
// error is the factor's rounding, far below the nugget that bounds it.
// The same variance as (1 + nugget) - s2 k' (R^-1 k) from an inverse would
// be a difference of two numbers near 1 whose error, of order cond(R) eps,
// swamps a variance of order the nugget.
inline void predictive_variances(const arma::mat& T, double one_plus_nugget, double s2,
                                 double* sigma2) {
  for (arma::uword col = 0; col < T.n_cols; ++col) {
    const double* t = T.colptr(col);
    double sum = 0.0;
    for (arma::uword j = 0; j < T.n_rows; ++j) sum += t[j] * t[j];
    sigma2[col] = one_plus_nugget - sum * s2;
  }
}

}  // namespace tpx

#endif
