// Which build of the dense kernels runs. The header-only core knows only the
// baseline build; the package registers the instruction-set builds it was
// compiled with and selects one from the CPU (or the user's choice) before
// each call. Set from one thread only, between calls.
#ifndef TPX_LINALG_DISPATCH_HPP
#define TPX_LINALG_DISPATCH_HPP

#include "dense_kernels.hpp"
#include "kernel_set.hpp"
#include "../parallel.hpp"

namespace tpx {
namespace linalg {

inline const KernelSet*& active_kernel_slot() {
  static const KernelSet* slot = &baseline::kernel_set();
  return slot;
}

inline const KernelSet& kernels() { return *active_kernel_slot(); }

inline void use_kernels(const KernelSet& set) { active_kernel_slot() = &set; }

// The kernels' work goes through the process's thread pool.
inline Threads pool_threads(int threads) {
  return Threads{std::max(threads, 1), &parallel::run_tasks};
}

}  // namespace linalg
}  // namespace tpx

#endif
