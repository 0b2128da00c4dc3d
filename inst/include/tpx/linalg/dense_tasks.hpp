// The dense kernels' products shared out among threads (see
// dense_kernels.hpp for why by us rather than by Eigen): tasks cut from the
// sizes alone, each a one-threaded Eigen product, claimed by the threads as
// they come free. Compiled once per instruction set, in its namespace.
#ifndef TPX_LINALG_DENSE_TASKS_HPP
#define TPX_LINALG_DENSE_TASKS_HPP

#include "../eigen.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kernel_set.hpp"

#ifndef TPX_KERNEL_SET
#define TPX_KERNEL_SET baseline
#endif

namespace tpx {
namespace linalg {
namespace TPX_KERNEL_SET {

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

using MapMat = Eigen::Map<Eigen::MatrixXd>;
using ConstMapMat = Eigen::Map<const Eigen::MatrixXd>;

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

// Below this many multiply-adds a product is not worth sharing out; a task
// gets about task_work of them (a millisecond or so: smaller slices make
// Eigen's products slower than the sharing gains).
constexpr double min_parallel_work = 2e6;
constexpr double task_work = 8e6;

// Tasks for `len` items costing `work` in total, from the sizes alone: one
// per task_work, at most one per 32 items, at most 16.
inline Eigen::Index task_count(Eigen::Index len, double work) {
  if (len <= 0) return 0;
  const double by_work = std::max(1.0, std::floor(work / task_work));
  const Eigen::Index by_len = std::max<Eigen::Index>(1, len / 32);
  return std::max<Eigen::Index>(
      1, std::min<Eigen::Index>({static_cast<Eigen::Index>(std::min(by_work, 16.0)), by_len,
                                 Eigen::Index(16)}));
}

// Runs f(task) for every task in [0, count) through th.run.
template <typename F>
void for_tasks(const Threads& th, Eigen::Index count, F f) {
  if (count <= 1 || th.run == nullptr) {
    for (Eigen::Index i = 0; i < count; ++i) f(i);
    return;
  }
  const TaskFn fn = [](void* ctx, std::ptrdiff_t task, int) { (*static_cast<F*>(ctx))(task); };
  th.run(fn, &f, count, th.count);
}

// eigen_gemm with the output's longer side cut into slices.
template <typename Out, typename Lhs, typename Rhs>
void split_gemm(Out C, const Lhs& A, const Rhs& B, double alpha, double beta,
                const Threads& th) {
  const Eigen::Index m = C.rows(), n = C.cols();
  const double work = static_cast<double>(m) * n * A.cols();
  if (work < min_parallel_work) {
    eigen_gemm(C, A, B, alpha, beta);
    return;
  }
  const bool by_columns = n >= m;
  const Eigen::Index len = by_columns ? n : m;
  const Eigen::Index parts = task_count(len, work);
  for_tasks(th, parts, [&](Eigen::Index s) {
    const Eigen::Index from = len * s / parts, count = len * (s + 1) / parts - from;
    if (count == 0) return;
    if (by_columns) {
      eigen_gemm(C.middleCols(from, count), A, B.middleCols(from, count), alpha, beta);
    } else {
      eigen_gemm(C.middleRows(from, count), A.middleRows(from, count), B, alpha, beta);
    }
  });
}

// Runs f(from, count) over slices of [0, len), where a slice costs in
// proportion to its length; one call when the work is small.
template <typename F>
void by_slices(Eigen::Index len, double work, const Threads& th, F f) {
  if (work < min_parallel_work) {
    f(Eigen::Index(0), len);
    return;
  }
  const Eigen::Index parts = task_count(len, work);
  for_tasks(th, parts, [&](Eigen::Index s) {
    const Eigen::Index from = len * s / parts, count = len * (s + 1) / parts - from;
    if (count > 0) f(from, count);
  });
}

// S = T X for the upper triangular T (j x j) and X (j x k), rows cut so that
// each slice has the same number of multiply-adds: row r costs j - r.
template <typename Tri, typename In>
void split_upper_times(MapMat& S, const Tri& T, const In& X, const Threads& th) {
  const Eigen::Index j = T.rows(), k = X.cols();
  const double work = 0.5 * static_cast<double>(j) * j * k;
  if (work < min_parallel_work) {
    S.noalias() = T.template triangularView<Eigen::Upper>() * X;
    return;
  }
  const Eigen::Index parts = task_count(j, work);
  const auto start = [&](Eigen::Index part) {
    return static_cast<Eigen::Index>(
        std::floor(j - j * std::sqrt(1.0 - static_cast<double>(part) / parts) + 0.5));
  };
  for_tasks(th, parts, [&](Eigen::Index s) {
    const Eigen::Index r0 = s == 0 ? 0 : start(s), r1 = s + 1 == parts ? j : start(s + 1);
    if (r1 <= r0) return;
    auto rows = S.middleRows(r0, r1 - r0);
    rows.noalias() =
        T.block(r0, r0, r1 - r0, r1 - r0).template triangularView<Eigen::Upper>() *
        X.middleRows(r0, r1 - r0);
    if (r1 < j) rows.noalias() += T.block(r0, r1, r1 - r0, j - r1) * X.middleRows(r1, j - r1);
  });
}

}  // namespace TPX_KERNEL_SET
}  // namespace linalg
}  // namespace tpx

#endif
