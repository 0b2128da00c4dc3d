// The Eigen path's dense kernels: blocked Cholesky, inverse from the factor,
// matrix products and kernel powers, on raw column-major storage.
//
// This header is compiled once per instruction set. Each build puts the
// kernels in a namespace of its own (TPX_KERNEL_SET, "baseline" unless set)
// and, in the package, renames Eigen's namespace too, so that no function
// compiled for AVX2 can stand in for its baseline twin at link time. It
// includes nothing of the core but kernel_set.hpp: no error type either, as
// the kernels report failure by their return values and throw nothing.
//
// Products are shared out among threads by us rather than by Eigen: Eigen's
// own threaded GEMM synchronises its threads with spin loops on every packed
// block, which on a loaded machine (a thread descheduled) made a
// factorisation six times slower than on one thread. Here the output is cut
// into slices from the sizes alone, each slice is a task computed with a
// one-threaded Eigen product, and the threads claim tasks as they come free
// (Threads::run). Every output entry is summed by one task in an order fixed
// by its slice, so the result does not depend on the thread count.
//
// By concern: dense_tasks.hpp (products shared out among threads),
// dense_cholesky.hpp (factorisation and inverse), dense_panels.hpp
// (prediction's column-stable products and solves), dense_power.hpp (the
// kernel's power); this header gathers them into the kernel set.
#ifndef TPX_LINALG_DENSE_KERNELS_HPP
#define TPX_LINALG_DENSE_KERNELS_HPP

#include "dense_cholesky.hpp"
#include "dense_panels.hpp"
#include "dense_power.hpp"

namespace tpx {
namespace linalg {
namespace TPX_KERNEL_SET {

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
