// The one loop over the blocks of the local model. Each block is solved on
// one thread with its own arithmetic, so results do not depend on the number
// of threads; the calling thread reports between rounds of blocks, which is
// where an interrupt is noticed and progress is shown.
#ifndef TPX_LOCAL_FOR_EACH_BLOCK_HPP
#define TPX_LOCAL_FOR_EACH_BLOCK_HPP

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#ifdef _OPENMP
#include <omp.h>
#endif

namespace tpx {
namespace local {

// This thread's slot in per-thread workspaces.
inline int block_thread() {
#ifdef _OPENMP
  return omp_get_thread_num();
#else
  return 0;
#endif
}

// body(block) for block = 0 ... count - 1 on up to `threads` threads, in
// rounds of `round` blocks (by default two per thread: a block takes well
// under a second, so an interrupt is noticed within a couple); report(done)
// runs on the calling thread after every round and may throw (an
// interrupt), which stops the loop. The first exception a block throws is
// rethrown once its round has finished.
template <typename Body>
void for_each_block(std::size_t count, int threads, Body&& body,
                    const std::function<void(std::size_t)>& report = nullptr,
                    std::size_t round = 0) {
  const int t = std::max(threads, 1);
  if (round == 0) round = 2 * static_cast<std::size_t>(t);
  for (std::size_t first = 0; first < count; first += round) {
    const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(std::min(count, first + round));
    std::exception_ptr failure;
#ifdef _OPENMP
#pragma omp parallel for num_threads(t) schedule(dynamic, 1)
#endif
    for (std::ptrdiff_t b = static_cast<std::ptrdiff_t>(first); b < last; ++b) {
      try {
        body(static_cast<std::size_t>(b));
      } catch (...) {
#ifdef _OPENMP
#pragma omp critical(tpx_local_failure)
#endif
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
    if (report) report(static_cast<std::size_t>(last));
  }
}

}  // namespace local
}  // namespace tpx

#endif
