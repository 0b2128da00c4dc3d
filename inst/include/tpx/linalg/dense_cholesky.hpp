// The Eigen path's blocked Cholesky factorisation and inverse from the
// factor, after LAPACK's dpotrf, dtrtri and dlauum (upper), nearly all their
// work in the shared-out products of dense_tasks.hpp.
#ifndef TPX_LINALG_DENSE_CHOLESKY_HPP
#define TPX_LINALG_DENSE_CHOLESKY_HPP

#include "dense_tasks.hpp"

namespace tpx {
namespace linalg {
namespace TPX_KERNEL_SET {

inline double dot(const double* x, const double* y, Eigen::Index len) {
  double s = 0.0;
  for (Eigen::Index k = 0; k < len; ++k) s += x[k] * y[k];
  return s;
}

// Unblocked upper Cholesky of an n x n block (dot-product form, columns
// contiguous). False when a pivot is not positive (NaN included).
inline bool potf2_upper(double* a, Eigen::Index n, Eigen::Index lda) {
  for (Eigen::Index j = 0; j < n; ++j) {
    double* cj = a + j * lda;
    for (Eigen::Index i = 0; i < j; ++i) {
      const double* ci = a + i * lda;
      cj[i] = (cj[i] - dot(ci, cj, i)) / ci[i];
    }
    const double d = cj[j] - dot(cj, cj, j);
    if (!(d > 0.0)) return false;
    cj[j] = std::sqrt(d);
  }
  return true;
}

// Unblocked inverse of a non-unit upper triangular block, in place.
inline void trti2_upper(double* a, Eigen::Index n, Eigen::Index lda) {
  for (Eigen::Index j = 0; j < n; ++j) {
    double* x = a + j * lda;
    x[j] = 1.0 / x[j];
    const double ajj = -x[j];
    // x(0:j) <- T(0:j, 0:j) x(0:j), T the part already inverted (BLAS dtrmv order).
    for (Eigen::Index k = 0; k < j; ++k) {
      const double t = x[k];
      const double* tk = a + k * lda;
      for (Eigen::Index i = 0; i < k; ++i) x[i] += t * tk[i];
      x[k] = t * tk[k];
    }
    for (Eigen::Index i = 0; i < j; ++i) x[i] *= ajj;
  }
}

// Unblocked U U' of an upper triangular block, in place (upper result).
inline void lauu2_upper(double* a, Eigen::Index n, Eigen::Index lda) {
  for (Eigen::Index i = 0; i < n; ++i) {
    double* ci = a + i * lda;
    const double aii = ci[i];
    if (i + 1 < n) {
      double s = 0.0;
      for (Eigen::Index k = i; k < n; ++k) s += a[i + k * lda] * a[i + k * lda];
      for (Eigen::Index r = 0; r < i; ++r) ci[r] *= aii;
      for (Eigen::Index k = i + 1; k < n; ++k) {
        const double t = a[i + k * lda];
        const double* ck = a + k * lda;
        for (Eigen::Index r = 0; r < i; ++r) ci[r] += t * ck[r];
      }
      ci[i] = s;
    } else {
      for (Eigen::Index r = 0; r <= i; ++r) ci[r] *= aii;
    }
  }
}

// LAPACK's blocked dpotrf (upper): nearly all the work is in products.
inline bool cholesky(double* data, std::ptrdiff_t n, int nb, const Threads& threads) {
  EigenOneThread scope;
  MapMat A(data, n, n);
  for (Eigen::Index j = 0; j < n; j += nb) {
    const Eigen::Index jb = std::min<Eigen::Index>(nb, n - j);
    const Eigen::Index rest = n - j - jb;
    if (j > 0) {
      A.block(j, j, jb, jb).selfadjointView<Eigen::Upper>().rankUpdate(
          A.block(0, j, j, jb).transpose(), -1.0);
    }
    if (!potf2_upper(&A(j, j), jb, n)) return false;
    if (rest > 0) {
      auto panel = A.block(j, j + jb, jb, rest);
      if (j > 0) {
        split_gemm(panel, A.block(0, j, j, jb).transpose(), A.block(0, j + jb, j, rest), -1.0, 1.0,
                   threads);
      }
      const auto diag = A.block(j, j, jb, jb);
      by_slices(rest, static_cast<double>(jb) * jb * rest, threads,
                [&](Eigen::Index from, Eigen::Index count) {
                  auto cols = panel.middleCols(from, count);
                  diag.triangularView<Eigen::Upper>().transpose().solveInPlace(cols);
                });
    }
  }
  return true;
}

// dtrtri (upper, non-unit).
inline void triangular_inverse(double* data, Eigen::Index n, int nb, double* scratch,
                               const Threads& threads) {
  MapMat A(data, n, n);
  for (Eigen::Index j = 0; j < n; j += nb) {
    const Eigen::Index jb = std::min<Eigen::Index>(nb, n - j);
    if (j > 0) {
      auto X = A.block(0, j, j, jb);
      MapMat S(scratch, j, jb);
      split_upper_times(S, A.topLeftCorner(j, j), X, threads);
      const auto diag = A.block(j, j, jb, jb);
      by_slices(j, static_cast<double>(jb) * jb * j, threads,
                [&](Eigen::Index from, Eigen::Index count) {
                  auto rows = X.middleRows(from, count);
                  rows = -S.middleRows(from, count);
                  diag.triangularView<Eigen::Upper>().solveInPlace<Eigen::OnTheRight>(rows);
                });
    }
    trti2_upper(&A(j, j), jb, n);
  }
}

// dlauum (upper): U U' over U.
inline void lauum(double* data, Eigen::Index n, int nb, double* scratch,
                  const Threads& threads) {
  MapMat A(data, n, n);
  for (Eigen::Index i = 0; i < n; i += nb) {
    const Eigen::Index ib = std::min<Eigen::Index>(nb, n - i);
    const Eigen::Index rest = n - i - ib;
    if (i > 0) {
      auto X = A.block(0, i, i, ib);
      MapMat S(scratch, i, ib);
      const auto diag = A.block(i, i, ib, ib);
      by_slices(i, static_cast<double>(ib) * ib * i, threads,
                [&](Eigen::Index from, Eigen::Index count) {
                  S.middleRows(from, count).noalias() =
                      X.middleRows(from, count) * diag.triangularView<Eigen::Upper>().transpose();
                  X.middleRows(from, count) = S.middleRows(from, count);
                });
    }
    lauu2_upper(&A(i, i), ib, n);
    if (rest > 0) {
      if (i > 0) {
        split_gemm(A.block(0, i, i, ib), A.block(0, i + ib, i, rest),
                   A.block(i, i + ib, ib, rest).transpose(), 1.0, 1.0, threads);
      }
      A.block(i, i, ib, ib).selfadjointView<Eigen::Upper>().rankUpdate(
          A.block(i, i + ib, ib, rest), 1.0);
    }
  }
}

inline void inverse_from_factor(double* data, std::ptrdiff_t n, int nb, double* scratch,
                                const Threads& threads) {
  EigenOneThread scope;
  triangular_inverse(data, n, nb, scratch, threads);
  lauum(data, n, nb, scratch, threads);
}

}  // namespace TPX_KERNEL_SET
}  // namespace linalg
}  // namespace tpx

#endif
