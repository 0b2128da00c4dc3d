// Cholesky factorisation R = U'U and the inverse R^-1 = U^-1 U^-T from the
// factor, both in place on the upper triangle of a caller-owned matrix, and
// triangular solves with the factor.
//
// Only the upper triangle (diagonal included) is read or written; the strictly
// lower triangle is left exactly as it was. A caller can therefore keep R's
// off-diagonal entries below the diagonal while U, then R^-1, sit above it.
//
// The Eigen path follows LAPACK's blocked dpotrf / dtrtri / dlauum (upper), so
// that nearly all the work is matrix-matrix products that Eigen runs fast and,
// for the large ones, on several threads (dense_kernels.hpp).
//
// Include RcppArmadillo.h before this header inside the package.
#ifndef TPX_LINALG_FACTOR_HPP
#define TPX_LINALG_FACTOR_HPP

#include "../third_party.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "../errors.hpp"
#include "backend.hpp"
#include "dispatch.hpp"
#include "mirror.hpp"

namespace tpx {
namespace linalg {

// Scratch for the Eigen path's triangular products: n x block doubles,
// allocated once per fit (or prediction) and reused by every call.
class Workspace {
 public:
  static constexpr int default_block = 64;

  explicit Workspace(std::size_t n = 0, int block = default_block) : block_(block) {
    if (block_ < 1) throw ArgumentError("block size must be positive");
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

inline void require_square(const arma::mat& A, const char* what) {
  if (A.n_rows != A.n_cols) throw ArgumentError(std::string(what) + ": matrix is not square");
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
  return kernels().cholesky(A.memptr(), static_cast<std::ptrdiff_t>(A.n_rows), ws.block(),
                           pool_threads(threads));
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
  kernels().inverse_from_factor(A.memptr(), static_cast<std::ptrdiff_t>(A.n_rows), ws.block(),
                                ws.scratch(A.n_rows), pool_threads(threads));
  return true;
}

// B <- U'^-1 B (transpose) or U^-1 B in place, with the upper factor U in
// A's upper triangle (the strictly lower one is not read). B's columns are
// solved independently of each other. False for a zero on U's diagonal.
inline bool solve_with_factor(const arma::mat& A, arma::mat& B, bool transpose, Backend backend,
                              int threads) {
  detail::require_square(A, "solve_with_factor");
  if (B.n_rows != A.n_rows) throw ArgumentError("solve_with_factor: incompatible dimensions");
  if (A.n_rows == 0 || B.n_cols == 0) return true;
  if (backend == Backend::lapack) {
    char uplo = 'U', trans = transpose ? 'T' : 'N', diag = 'N';
    arma::blas_int n = static_cast<arma::blas_int>(A.n_rows), lda = n, ldb = n,
                   nrhs = static_cast<arma::blas_int>(B.n_cols), info = 0;
    arma::lapack::trtrs<double>(&uplo, &trans, &diag, &n, &nrhs, A.memptr(), &lda, B.memptr(),
                                &ldb, &info);
    return info == 0;
  }
  for (arma::uword j = 0; j < A.n_cols; ++j) {
    if (A(j, j) == 0.0) return false;
  }
  kernels().triangular_solve(A.memptr(), static_cast<std::ptrdiff_t>(A.n_rows), B.memptr(),
                             static_cast<std::ptrdiff_t>(B.n_cols), transpose, pool_threads(threads));
  return true;
}

}  // namespace linalg
}  // namespace tpx

#endif
