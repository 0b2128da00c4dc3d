// Kernel matrix, the d vector, and the vectors derived from one Cholesky factor.
#ifndef TPX_MODEL_KERNEL_HPP
#define TPX_MODEL_KERNEL_HPP

#include <armadillo>
#include <algorithm>
#include <cmath>
#include <limits>

#include "../checkpoint.hpp"
#include "../errors.hpp"
#include "finite.hpp"

namespace tpx {

struct CholCacheVectors {
  arma::vec v;     // R^-1 r
  arma::vec b;     // diag(R^-1 diag(y) R)
  arma::vec dInv;  // diag(R^-1)
};

inline arma::mat kernel_from_dist2(const arma::mat& D, double theta, double q) {
  if (!is_positive_finite(theta)) throw NumericalError("theta must be positive");
  if (!is_positive_finite(q)) throw NumericalError("q must be positive");
  const double t = theta * theta;
  arma::mat K(D.n_rows, D.n_cols);
  const double* src = D.memptr();
  double* dst = K.memptr();
  for (arma::uword e = 0; e < D.n_elem; ++e) {
    const double B = src[e] / t + 1.0;
    dst[e] = std::pow(B, -q);
  }
  return K;
}

// 1 / (off-diagonal row sums of R); scaled by theta^(2q) it is d.
inline arma::vec base_d_vector(const arma::mat& R) {
  arma::vec r(R.n_rows, arma::fill::zeros);
  for (arma::uword k = 0; k < R.n_cols; ++k) r += R.col(k);
  r -= R.diag();
  return 1.0 / r;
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

// Upper factor U with R = U'U.
inline arma::mat upper_cholesky(const arma::mat& R) {
  arma::mat U;
  if (!R.is_square() || !arma::chol(U, R, "upper")) {
    throw NumericalError("Cholesky failed");
  }
  return U;
}

namespace detail {

// T X = B for triangular T (lower or upper). With a checkpoint the columns go
// in blocks with the checkpoint between them, so one long solve can be
// stopped; each column's arithmetic is the same either way.
inline arma::mat triangular_solve(const arma::mat& T, bool lower, const arma::mat& B,
                                  const Checkpoint& checkpoint) {
  auto solve = [&](const arma::mat& rhs) -> arma::mat {
    return lower ? arma::solve(arma::trimatl(T), rhs, arma::solve_opts::fast)
                 : arma::solve(arma::trimatu(T), rhs, arma::solve_opts::fast);
  };
  if (!checkpoint) return solve(B);
  const arma::uword block = 128;
  arma::mat X(B.n_rows, B.n_cols);
  for (arma::uword c = 0; c < B.n_cols; c += block) {
    reach(checkpoint);
    const arma::uword last = std::min<arma::uword>(c + block, B.n_cols) - 1;
    X.cols(c, last) = solve(B.cols(c, last));
  }
  return X;
}

}  // namespace detail

inline CholCacheVectors chol_cache_vectors(const arma::mat& U, const arma::mat& R,
                                           const arma::vec& y, const arma::vec& r,
                                           const Checkpoint& checkpoint = Checkpoint()) {
  const arma::uword a = U.n_rows;
  if (U.n_cols != a || R.n_rows != a || R.n_cols != a || y.n_elem != a || r.n_elem != a) {
    throw NumericalError("chol_cache_vectors dimension mismatch");
  }
  CholCacheVectors out;
  if (a == 0) return out;
  // One right-hand side block [r, diag(y) R, I] so a single pair of triangular
  // solves gives R^-1 r, diag(R^-1 diag(y) R) and diag(R^-1).
  arma::mat B(a, 2 * a + 1, arma::fill::zeros);
  B.col(0) = r;
  B.cols(1, a) = (R.each_row() % y.t()).t();
  B.cols(a + 1, 2 * a).eye();

  const arma::mat Z = checkpoint ? detail::triangular_solve(U.t(), true, B, checkpoint)
                                 : arma::solve(arma::trimatl(U.t()), B, arma::solve_opts::fast);

  out.dInv = arma::sum(arma::square(Z.cols(a + 1, 2 * a)), 0).t();
  const arma::mat W = checkpoint
                          ? detail::triangular_solve(U, false, Z.cols(0, a), checkpoint)
                          : arma::solve(arma::trimatu(U), Z.cols(0, a), arma::solve_opts::fast);
  out.v = W.col(0);
  out.b.set_size(a);
  for (arma::uword i = 0; i < a; ++i) out.b[i] = W(i, 1 + i);
  return out;
}

}  // namespace tpx

#endif
