// The one loop over the blocks of the local model. Each block is solved on
// one thread with its own arithmetic, so results do not depend on the number
// of threads; the calling thread reports between rounds of blocks, which is
// where progress is shown (interrupts are noticed between blocks too).
#ifndef TPX_LOCAL_FOR_EACH_BLOCK_HPP
#define TPX_LOCAL_FOR_EACH_BLOCK_HPP

#include <algorithm>
#include <cstddef>
#include <functional>

#include "../parallel.hpp"

namespace tpx {
namespace local {

// body(block, slot) for block = 0 ... count - 1 on up to `threads` threads
// of the pool, slot naming the thread's workspace, in rounds of `round`
// blocks (by default two per thread); report(done) runs on the calling
// thread after every round and may throw (an interrupt), which stops the
// loop. The first exception a block throws is rethrown once the blocks
// already running have finished.
template <typename Body>
void for_each_block(std::size_t count, int threads, Body&& body,
                    const std::function<void(std::size_t)>& report = nullptr,
                    std::size_t round = 0) {
  const int t = std::max(threads, 1);
  if (round == 0) round = 2 * static_cast<std::size_t>(t);
  for (std::size_t first = 0; first < count; first += round) {
    const std::size_t last = std::min(count, first + round);
    parallel::for_tasks(static_cast<std::ptrdiff_t>(last - first), t,
                        [&](std::ptrdiff_t i, int slot) {
                          body(first + static_cast<std::size_t>(i), slot);
                        });
    if (report) report(last);
  }
}

}  // namespace local
}  // namespace tpx

#endif
