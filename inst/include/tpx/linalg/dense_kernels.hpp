// The Eigen path's dense kernels: blocked Cholesky, inverse from the factor,
// matrix products and kernel powers, on raw column-major storage.
//
// This header is compiled once per instruction set. Each build puts the
// kernels in a namespace of its own (TPX_KERNEL_SET, "baseline" unless set)
// and, in the package, renames Eigen's namespace too, so that no function
// compiled for AVX2 can stand in for its baseline twin at link time. It
// includes nothing of the core but kernel_set.hpp and backend.hpp.
//
// Products are shared out among threads by us rather than by Eigen: Eigen's
// own threaded GEMM synchronises its threads with spin loops on every packed
// block, which on a loaded machine (a thread descheduled) made a
// factorisation six times slower than on one thread. Here the output is cut
// into slices from the sizes alone, each slice is a task computed with a
// one-threaded Eigen product, and the threads claim tasks as they come free
// (Threads::run). Every output entry is summed by one task in an order fixed
// by its slice, so the result does not depend on the thread count.
#ifndef TPX_LINALG_DENSE_KERNELS_HPP
#define TPX_LINALG_DENSE_KERNELS_HPP

#include "../eigen.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <vector>

#include "backend.hpp"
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

// Products of the predictions, whose columns (new points) must come out the
// same whatever the number of columns in the call: chunks of new rows, or
// rows shared among workers, then repeat one call bit for bit. Eigen's
// blocked kernel takes a column along one of several routes (a full panel, a
// left-over column, a matrix-vector product), whose sums round differently
// once FMA and wide vectors are in play. So every column goes through a full
// panel of gemm_panel columns (the last panel padded with zeros), threads
// take whole panels and never split the rows, and products too small for
// the blocked kernel are summed in plain loops.
constexpr Eigen::Index gemm_panel = 8;

inline void plain_gemm(const GemmCall& g) {
  const Eigen::Index k = g.transpose_a ? g.a_rows : g.a_cols;
  for (Eigen::Index j = 0; j < g.n; ++j) {
    for (Eigen::Index i = 0; i < g.m; ++i) {
      double s = 0.0;
      for (Eigen::Index l = 0; l < k; ++l) {
        const double a = g.transpose_a ? g.a[l + i * g.a_rows] : g.a[i + l * g.a_rows];
        const double b = g.transpose_b ? g.b[j + l * g.b_rows] : g.b[l + j * g.b_rows];
        s += a * b;
      }
      double& c = g.c[i + j * g.m];
      c = g.beta == 0.0 ? g.alpha * s : g.beta * c + g.alpha * s;
    }
  }
}

// Columns [from, from + count) of C, count a multiple of gemm_panel; B's
// columns are read from b (k x count, column-major, leading dimension ldb)
// unless transposed in the call.
inline void panel_gemm(const GemmCall& g, double* c, Eigen::Index count, const double* b_cols,
                       bool b_transposed, Eigen::Index ldb, double beta) {
  const Eigen::Index k = g.transpose_a ? g.a_rows : g.a_cols;
  MapMat C(c, g.m, count);
  const ConstMapMat a(g.a, g.a_rows, g.a_cols);
  using Strided = Eigen::Map<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
  if (b_transposed) {
    const Strided bt(b_cols, count, k, Eigen::OuterStride<>(ldb));
    if (g.transpose_a) eigen_gemm(C, a.transpose(), bt.transpose(), g.alpha, beta);
    else eigen_gemm(C, a, bt.transpose(), g.alpha, beta);
  } else {
    const Strided b(b_cols, k, count, Eigen::OuterStride<>(ldb));
    if (g.transpose_a) eigen_gemm(C, a.transpose(), b, g.alpha, beta);
    else eigen_gemm(C, a, b, g.alpha, beta);
  }
}

inline void gemm(const GemmCall& g) {
  const Eigen::Index k = g.transpose_a ? g.a_rows : g.a_cols;
  // Eigen sums products this small coefficient by coefficient, or not,
  // depending on the column count.
  if (g.m + k < 24) {
    plain_gemm(g);
    return;
  }
  EigenOneThread scope;
  const Eigen::Index panels = (g.n + gemm_panel - 1) / gemm_panel;
  const double work = static_cast<double>(g.m) * g.n * k;
  const Eigen::Index parts = work < min_parallel_work ? 1 : task_count(panels, work);
  // B's column j starts at b + j ldb (or at b + j, transposed)
  const auto b_at = [&](Eigen::Index j) { return g.transpose_b ? g.b + j : g.b + j * g.b_rows; };
  for_tasks(g.threads, parts, [&](Eigen::Index s) {
    const Eigen::Index c0 = panels * s / parts * gemm_panel;
    const Eigen::Index c1 = std::min(g.n, panels * (s + 1) / parts * gemm_panel);
    const Eigen::Index whole = (c1 - c0) / gemm_panel * gemm_panel;
    if (whole > 0) panel_gemm(g, g.c + c0 * g.m, whole, b_at(c0), g.transpose_b, g.b_rows, g.beta);
    const Eigen::Index rest = c1 - c0 - whole;
    if (rest == 0) return;
    // The last columns through a zero-padded panel of their own.
    std::vector<double> bpad(static_cast<std::size_t>(k * gemm_panel), 0.0);
    std::vector<double> cpad(static_cast<std::size_t>(g.m * gemm_panel), 0.0);
    const Eigen::Index first = c0 + whole;
    for (Eigen::Index j = 0; j < rest; ++j) {
      for (Eigen::Index l = 0; l < k; ++l) {
        bpad[l + j * k] = g.transpose_b ? g.b[(first + j) + l * g.b_rows]
                                        : g.b[l + (first + j) * g.b_rows];
      }
      if (g.beta != 0.0) std::copy(g.c + (first + j) * g.m, g.c + (first + j + 1) * g.m, cpad.begin() + j * g.m);
    }
    panel_gemm(g, cpad.data(), gemm_panel, bpad.data(), false, k, g.beta);
    std::copy(cpad.begin(), cpad.begin() + rest * g.m, g.c + first * g.m);
  });
}

// Triangular solves with the factor, for the columns of prediction, under
// the same rule as its products: each column goes through a panel of
// gemm_panel columns (the last one padded with zeros), and threads take whole
// panels, so a column's result does not depend on the columns beside it.
inline void solve_panel(const ConstMapMat& U, double* b, bool transpose) {
  MapMat B(b, U.rows(), gemm_panel);
  if (transpose) {
    U.transpose().triangularView<Eigen::Lower>().solveInPlace(B);
  } else {
    U.triangularView<Eigen::Upper>().solveInPlace(B);
  }
}

inline void triangular_solve(const double* u, std::ptrdiff_t n, double* b, std::ptrdiff_t cols,
                             bool transpose, const Threads& threads) {
  if (n == 0 || cols == 0) return;
  EigenOneThread scope;
  const ConstMapMat U(u, n, n);
  const Eigen::Index panels = (cols + gemm_panel - 1) / gemm_panel;
  const double work = 0.5 * static_cast<double>(n) * n * cols;
  const Eigen::Index parts = work < min_parallel_work ? 1 : task_count(panels, work);
  for_tasks(threads, parts, [&](Eigen::Index s) {
    const Eigen::Index c0 = panels * s / parts * gemm_panel;
    const Eigen::Index c1 = std::min<Eigen::Index>(cols, panels * (s + 1) / parts * gemm_panel);
    Eigen::Index c = c0;
    for (; c + gemm_panel <= c1; c += gemm_panel) solve_panel(U, b + c * n, transpose);
    const Eigen::Index rest = c1 - c;
    if (rest == 0) return;
    std::vector<double> pad(static_cast<std::size_t>(n * gemm_panel), 0.0);
    std::copy(b + c * n, b + c1 * n, pad.begin());
    solve_panel(U, pad.data(), transpose);
    std::copy(pad.begin(), pad.begin() + rest * n, b + c * n);
  });
}

// out[i] = B[i]^-q; out may be B.
inline void negative_power(const PowerPlan& plan, const double* B, double* out, std::size_t len) {
  if (!plan.multiply) {
    for (std::size_t i = 0; i < len; ++i) out[i] = std::pow(B[i], -plan.q);
    return;
  }
  constexpr std::size_t chunk = 128;
  double b[chunk], x[chunk], r[chunk];
  for (std::size_t start = 0; start < len; start += chunk) {
    const std::size_t m = std::min(chunk, len - start);
    // The same sequence of squarings for every entry, one pass per step,
    // so that each pass is a plain vectorisable loop.
    for (std::size_t i = 0; i < m; ++i) {
      b[i] = B[start + i];
      x[i] = b[i];
      r[i] = (plan.whole & 1) ? b[i] : 1.0;
    }
    for (int bits = plan.whole >> 1; bits != 0; bits >>= 1) {
      for (std::size_t i = 0; i < m; ++i) x[i] *= x[i];
      if (bits & 1) {
        for (std::size_t i = 0; i < m; ++i) r[i] *= x[i];
      }
    }
    if (plan.half) {
      for (std::size_t i = 0; i < m; ++i) r[i] *= std::sqrt(b[i]);
    }
    for (std::size_t i = 0; i < m; ++i) out[start + i] = 1.0 / r[i];
    // Overflow, subnormal results, NaN: let pow decide.
    for (std::size_t i = 0; i < m; ++i) {
      if (!(r[i] >= DBL_MIN && r[i] <= 1.0 / DBL_MIN)) out[start + i] = std::pow(b[i], -plan.q);
    }
  }
}

#define TPX_STRINGIFY_(x) #x
#define TPX_STRINGIFY(x) TPX_STRINGIFY_(x)

inline const KernelSet& kernel_set() {
  static const KernelSet set{TPX_STRINGIFY(TPX_KERNEL_SET), &cholesky, &inverse_from_factor, &gemm,
                             &negative_power, &triangular_solve};
  return set;
}

#undef TPX_STRINGIFY
#undef TPX_STRINGIFY_

}  // namespace TPX_KERNEL_SET
}  // namespace linalg
}  // namespace tpx

#endif
