// The dense kernels behind the Eigen path, as a table of plain functions, so
// that the package can compile them once per instruction set (baseline
// x86-64, AVX2 + FMA, AVX-512) and pick one at run time from the CPU. Only
// pointers and sizes cross the table: the instruction-set builds share no
// template with the rest of the program.
#ifndef TPX_LINALG_KERNEL_SET_HPP
#define TPX_LINALG_KERNEL_SET_HPP

#include <cstddef>

namespace tpx {
namespace linalg {

// B^-q evaluated as B^whole (times sqrt(B) when half) and one reciprocal, when
// multiply; otherwise std::pow.
struct PowerPlan {
  double q = 0.0;
  bool multiply = false;
  int whole = 0;
  bool half = false;
};

// How the kernels share out work: run(task, ctx, tasks, threads) calls
// task(ctx, i, slot) for every i in [0, tasks) on up to `threads` threads and
// returns when all are done. Null runs the tasks in order on this thread.
using TaskFn = void (*)(void* ctx, std::ptrdiff_t task, int slot);
struct Threads {
  int count = 1;
  void (*run)(TaskFn task, void* ctx, std::ptrdiff_t tasks, int threads) = nullptr;
};

// C (m x n, leading dimension m) = alpha op(A) op(B) + beta C, A stored
// a_rows x a_cols and B b_rows x b_cols, both column-major and contiguous.
struct GemmCall {
  double* c;
  std::ptrdiff_t m, n;
  const double* a;
  std::ptrdiff_t a_rows, a_cols;
  bool transpose_a;
  const double* b;
  std::ptrdiff_t b_rows, b_cols;
  bool transpose_b;
  double alpha, beta;
  Threads threads;
};

struct KernelSet {
  const char* name;
  // Blocked upper Cholesky in place; false when a pivot is not positive.
  bool (*cholesky)(double* a, std::ptrdiff_t n, int block, const Threads& threads);
  // U^-1 U^-T over the upper triangle holding U; scratch holds n x block.
  void (*inverse_from_factor)(double* a, std::ptrdiff_t n, int block, double* scratch,
                              const Threads& threads);
  void (*gemm)(const GemmCall& call);
  void (*negative_power)(const PowerPlan& plan, const double* B, double* out, std::size_t len);
  // B (n x cols, leading dimension n) <- U'^-1 B (transpose) or U^-1 B, U
  // the upper triangle of u (n x n).
  void (*triangular_solve)(const double* u, std::ptrdiff_t n, double* b, std::ptrdiff_t cols,
                           bool transpose, const Threads& threads);
};

}  // namespace linalg
}  // namespace tpx

#endif
