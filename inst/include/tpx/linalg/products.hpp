// Dense products on caller-owned matrices: C = alpha op(A) op(B) + beta C and
// y = alpha op(A) x + beta y. C and y must already have their final shape, and
// must not share memory with the operands.
//
// A symmetric matrix enters a product stored in full (mirror_upper first): BLAS
// dsymm would read one triangle but does the same 2 n^2 m flops, and Eigen's
// symmetric product does not use threads while its general one does.
//
// Column ranges of a matrix are contiguous, so a chunk of columns can be passed
// without a copy as arma::mat(ptr, rows, cols, false, true).
#ifndef TPX_LINALG_PRODUCTS_HPP
#define TPX_LINALG_PRODUCTS_HPP

#include "../third_party.hpp"


#include "../errors.hpp"
#include "backend.hpp"
#include "dispatch.hpp"

namespace tpx {
namespace linalg {

enum class Op { none, transpose };

namespace detail {

using ConstMapMat = Eigen::Map<const Eigen::MatrixXd>;

inline arma::uword op_rows(const arma::mat& A, Op op) { return op == Op::none ? A.n_rows : A.n_cols; }
inline arma::uword op_cols(const arma::mat& A, Op op) { return op == Op::none ? A.n_cols : A.n_rows; }

}  // namespace detail

inline void gemm(arma::mat& C, const arma::mat& A, const arma::mat& B, Backend backend, int threads,
                 Op op_a = Op::none, Op op_b = Op::none, double alpha = 1.0, double beta = 0.0) {
  const arma::uword m = detail::op_rows(A, op_a), k = detail::op_cols(A, op_a);
  const arma::uword n = detail::op_cols(B, op_b);
  if (detail::op_rows(B, op_b) != k || C.n_rows != m || C.n_cols != n) {
    throw ArgumentError("gemm: incompatible dimensions");
  }
  if (m == 0 || n == 0) return;
  if (k == 0) {
    if (beta == 0.0) C.zeros(); else C *= beta;
    return;
  }
  if (backend == Backend::lapack) {
    const char ta = op_a == Op::none ? 'N' : 'T', tb = op_b == Op::none ? 'N' : 'T';
    const arma::blas_int bm = static_cast<arma::blas_int>(m), bn = static_cast<arma::blas_int>(n),
                         bk = static_cast<arma::blas_int>(k);
    const arma::blas_int lda = static_cast<arma::blas_int>(A.n_rows),
                         ldb = static_cast<arma::blas_int>(B.n_rows), ldc = bm;
    arma::blas::gemm(&ta, &tb, &bm, &bn, &bk, &alpha, A.memptr(), &lda, B.memptr(), &ldb, &beta,
                     C.memptr(), &ldc);
    return;
  }
  const auto rows = [](const arma::mat& M) { return static_cast<std::ptrdiff_t>(M.n_rows); };
  const auto cols = [](const arma::mat& M) { return static_cast<std::ptrdiff_t>(M.n_cols); };
  kernels().gemm(GemmCall{C.memptr(), static_cast<std::ptrdiff_t>(m), static_cast<std::ptrdiff_t>(n),
                          A.memptr(), rows(A), cols(A), op_a == Op::transpose, B.memptr(), rows(B),
                          cols(B), op_b == Op::transpose, alpha, beta, pool_threads(threads)});
}

inline void gemv(arma::vec& y, const arma::mat& A, const arma::vec& x, Backend backend,
                 Op op_a = Op::none, double alpha = 1.0, double beta = 0.0) {
  const arma::uword m = detail::op_rows(A, op_a), k = detail::op_cols(A, op_a);
  if (x.n_elem != k || y.n_elem != m) throw ArgumentError("gemv: incompatible dimensions");
  if (m == 0) return;
  if (k == 0) {
    if (beta == 0.0) y.zeros(); else y *= beta;
    return;
  }
  if (backend == Backend::lapack) {
    const char ta = op_a == Op::none ? 'N' : 'T';
    const arma::blas_int rows = static_cast<arma::blas_int>(A.n_rows),
                         cols = static_cast<arma::blas_int>(A.n_cols), inc = 1;
    arma::blas::gemv(&ta, &rows, &cols, &alpha, A.memptr(), &rows, x.memptr(), &inc, &beta,
                     y.memptr(), &inc);
    return;
  }
  // Matrix-vector products are memory bound: one thread, baseline build.
  baseline::EigenOneThread scope;
  Eigen::Map<Eigen::VectorXd> out(y.memptr(), m);
  const detail::ConstMapMat a(A.memptr(), A.n_rows, A.n_cols);
  const Eigen::Map<const Eigen::VectorXd> in(x.memptr(), k);
  if (beta == 0.0) {
    if (op_a == Op::none) out.noalias() = alpha * a * in;
    else out.noalias() = alpha * a.transpose() * in;
  } else {
    if (beta != 1.0) out *= beta;
    if (op_a == Op::none) out.noalias() += alpha * a * in;
    else out.noalias() += alpha * a.transpose() * in;
  }
}

}  // namespace linalg
}  // namespace tpx

#endif
