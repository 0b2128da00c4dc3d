// The Eigen path's matrix products, shared out among threads by us rather than
// by Eigen: Eigen's own threaded GEMM synchronises its threads with spin loops
// on every packed block, which on a loaded machine (a thread descheduled) made a
// factorisation six times slower than on one thread. Here each thread computes
// a fixed slice of the output with a one-threaded Eigen product, and the only
// synchronisation is the end of the parallel loop. Every output entry is summed
// by one thread in an order fixed by the slice, so a given thread count
// repeats bit for bit.
#ifndef TPX_LINALG_PARALLEL_GEMM_HPP
#define TPX_LINALG_PARALLEL_GEMM_HPP

#include "../third_party.hpp"

#include "backend.hpp"

namespace tpx {
namespace linalg {

// Keeps Eigen from starting threads of its own for the duration of one call;
// the previous setting comes back even if the call throws.
class EigenOneThread {
 public:
  EigenOneThread() : previous_(Eigen::nbThreads()) { Eigen::setNbThreads(1); }
  ~EigenOneThread() { Eigen::setNbThreads(previous_); }
  EigenOneThread(const EigenOneThread&) = delete;
  EigenOneThread& operator=(const EigenOneThread&) = delete;

 private:
  int previous_;
};

namespace detail {

// C = alpha A B + beta C; beta = 0 means C is not read, as in BLAS, so NaN or
// garbage in C cannot leak. C is a view (Map or Block), taken by value.
template <typename Out, typename Lhs, typename Rhs>
void eigen_gemm(Out C, const Lhs& A, const Rhs& B, double alpha, double beta) {
  if (beta == 0.0) {
    C.noalias() = alpha * A * B;
  } else {
    if (beta != 1.0) C *= beta;
    C.noalias() += alpha * A * B;
  }
}

// Below this many multiply-adds a product is not worth a parallel region.
constexpr double min_parallel_work = 2e6;

// eigen_gemm with the output's longer side cut into one slice per thread.
template <typename Out, typename Lhs, typename Rhs>
void split_gemm(Out C, const Lhs& A, const Rhs& B, double alpha, double beta, int threads) {
  const int t = usable_threads(threads);
  const Eigen::Index m = C.rows(), n = C.cols();
  if (t == 1 || static_cast<double>(m) * n * A.cols() < min_parallel_work) {
    eigen_gemm(C, A, B, alpha, beta);
    return;
  }
  const bool by_columns = n >= m;
  const Eigen::Index len = by_columns ? n : m;
#ifdef _OPENMP
#pragma omp parallel for num_threads(t) schedule(static, 1)
#endif
  for (int s = 0; s < t; ++s) {
    const Eigen::Index from = len * s / t, count = len * (s + 1) / t - from;
    if (count == 0) continue;
    if (by_columns) {
      eigen_gemm(C.middleCols(from, count), A, B.middleCols(from, count), alpha, beta);
    } else {
      eigen_gemm(C.middleRows(from, count), A.middleRows(from, count), B, alpha, beta);
    }
  }
}

}  // namespace detail
}  // namespace linalg
}  // namespace tpx

#endif
