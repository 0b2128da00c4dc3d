// Prediction's products and triangular solves, whose columns come out the
// same bits whatever the other columns of the call.
#ifndef TPX_LINALG_DENSE_PANELS_HPP
#define TPX_LINALG_DENSE_PANELS_HPP

#include "dense_tasks.hpp"

#include <algorithm>
#include <vector>

namespace tpx {
namespace linalg {
namespace TPX_KERNEL_SET {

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

}  // namespace TPX_KERNEL_SET
}  // namespace linalg
}  // namespace tpx

#endif
