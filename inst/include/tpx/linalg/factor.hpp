// Cholesky factorisation R = U'U and the inverse R^-1 = U^-1 U^-T from the
// factor, both in place on the upper triangle of a caller-owned matrix.
//
// Only the upper triangle (diagonal included) is read or written; the strictly
// lower triangle is left exactly as it was. A caller can therefore keep R's
// off-diagonal entries below the diagonal while U, then R^-1, sit above it.
//
// The Eigen path follows LAPACK's blocked dpotrf / dtrtri / dlauum (upper), so
// that nearly all the work is matrix-matrix products that Eigen runs fast and,
// for the large ones, on several threads.
//
// Include RcppArmadillo.h before this header inside the package.
#ifndef TPX_LINALG_FACTOR_HPP
#define TPX_LINALG_FACTOR_HPP

#include "../third_party.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "backend.hpp"
#include "parallel_gemm.hpp"
#include "mirror.hpp"

namespace tpx {
namespace linalg {

// Scratch for the Eigen path's triangular products: n x block doubles,
// allocated once per fit (or prediction) and reused by every call.
class Workspace {
 public:
  static constexpr int default_block = 64;

  explicit Workspace(std::size_t n = 0, int block = default_block) : block_(block) {
    if (block_ < 1) throw std::invalid_argument("block size must be positive");
    reserve(n);
  }
  void reserve(std::size_t n) {
    if (scratch_.size() < n * static_cast<std::size_t>(block_)) {
      scratch_.assign(n * static_cast<std::size_t>(block_), 0.0);
    }
  }
  int block() const { return block_; }
  double* scratch(std::size_t n) {
    reserve(n);
    return scratch_.data();
  }

 private:
  int block_;
  std::vector<double> scratch_;
};

namespace detail {

using MapMat = Eigen::Map<Eigen::MatrixXd>;

inline void require_square(const arma::mat& A, const char* what) {
  if (A.n_rows != A.n_cols) throw std::invalid_argument(std::string(what) + ": matrix is not square");
}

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

inline bool cholesky_eigen(double* data, Eigen::Index n, int nb, int threads) {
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
      A.block(j, j, jb, jb).triangularView<Eigen::Upper>().transpose().solveInPlace(panel);
    }
  }
  return true;
}

inline void triangular_inverse_eigen(double* data, Eigen::Index n, int nb, double* scratch) {
  MapMat A(data, n, n);
  for (Eigen::Index j = 0; j < n; j += nb) {
    const Eigen::Index jb = std::min<Eigen::Index>(nb, n - j);
    if (j > 0) {
      auto X = A.block(0, j, j, jb);
      MapMat S(scratch, j, jb);
      S.noalias() = A.topLeftCorner(j, j).triangularView<Eigen::Upper>() * X;
      X = -S;
      A.block(j, j, jb, jb).triangularView<Eigen::Upper>().solveInPlace<Eigen::OnTheRight>(X);
    }
    trti2_upper(&A(j, j), jb, n);
  }
}

inline void lauum_eigen(double* data, Eigen::Index n, int nb, double* scratch, int threads) {
  MapMat A(data, n, n);
  for (Eigen::Index i = 0; i < n; i += nb) {
    const Eigen::Index ib = std::min<Eigen::Index>(nb, n - i);
    const Eigen::Index rest = n - i - ib;
    if (i > 0) {
      auto X = A.block(0, i, i, ib);
      MapMat S(scratch, i, ib);
      S.noalias() = X * A.block(i, i, ib, ib).triangularView<Eigen::Upper>().transpose();
      X = S;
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

// potrf or potri on the upper triangle of the whole square matrix.
template <typename Routine>
bool lapack_upper(arma::mat& A, Routine routine) {
  char uplo = 'U';
  arma::blas_int n = static_cast<arma::blas_int>(A.n_rows), lda = n, info = 0;
  routine(&uplo, &n, A.memptr(), &lda, &info);
  return info == 0;
}

}  // namespace detail

// Upper Cholesky factor of the symmetric matrix whose upper triangle A holds,
// written over that triangle. False when A is not numerically positive
// definite; the upper triangle is then partly overwritten.
inline bool cholesky(arma::mat& A, Backend backend, int threads, Workspace& ws) {
  detail::require_square(A, "cholesky");
  if (A.n_rows == 0) return true;
  if (backend == Backend::lapack) return detail::lapack_upper(A, arma::lapack::potrf<double>);
  EigenOneThread scope;
  return detail::cholesky_eigen(A.memptr(), A.n_rows, ws.block(), threads);
}

// From the upper factor U in A's upper triangle, R^-1 = U^-1 U^-T over the same
// triangle. False only for a zero on U's diagonal, which a successful
// factorisation excludes.
inline bool inverse_from_factor(arma::mat& A, Backend backend, int threads, Workspace& ws) {
  detail::require_square(A, "inverse_from_factor");
  if (A.n_rows == 0) return true;
  if (backend == Backend::lapack) return detail::lapack_upper(A, arma::lapack::potri<double>);
  for (arma::uword j = 0; j < A.n_cols; ++j) {
    if (A(j, j) == 0.0) return false;
  }
  EigenOneThread scope;
  double* scratch = ws.scratch(A.n_rows);
  detail::triangular_inverse_eigen(A.memptr(), A.n_rows, ws.block(), scratch);
  detail::lauum_eigen(A.memptr(), A.n_rows, ws.block(), scratch, threads);
  return true;
}

}  // namespace linalg
}  // namespace tpx

#endif
