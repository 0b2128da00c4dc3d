// Work shared among threads: the two ways into the process's thread pool
// (parallel/pool.hpp), and the rule by which loops over items are cut into
// tasks. The pool's interrupt watch is parallel/interrupt_watch.hpp, its
// back-off on a busy machine parallel/backoff.hpp.
//
// Call sites cut their work into tasks from the sizes alone, never from the
// thread count, so results do not depend on how many threads run.
#ifndef TPX_PARALLEL_HPP
#define TPX_PARALLEL_HPP

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "parallel/pool.hpp"

namespace tpx {
namespace parallel {

// Runs body(task, slot) for every task in [0, count) on up to `threads`
// threads.
template <typename Body>
void for_tasks(std::ptrdiff_t count, int threads, Body&& body) {
  using B = typename std::remove_reference<Body>::type;
  const TaskFn fn = [](void* ctx, std::ptrdiff_t task, int slot) {
    (*static_cast<B*>(ctx))(task, slot);
  };
  pool().run(fn, const_cast<void*>(static_cast<const void*>(&body)), count, threads);
}

// The same through a plain function pointer, for code that cannot see the
// pool's type (the kernels compiled per instruction set).
inline void run_tasks(TaskFn fn, void* ctx, std::ptrdiff_t count, int threads) {
  pool().run(fn, ctx, count, threads);
}

// Runs body(i, slot) for every i in [0, n) through for_tasks: blocks of
// `block` items dealt round-robin to at most 32 tasks, so that items of
// rising cost (columns of a triangle) share out evenly; on this thread alone
// when `worth` is false.
template <typename Body>
void for_items(std::ptrdiff_t n, std::ptrdiff_t block, int threads, bool worth, Body&& body) {
  const std::ptrdiff_t blocks = (n + block - 1) / block;
  const std::ptrdiff_t tasks = worth ? std::min<std::ptrdiff_t>(blocks, 32) : 1;
  if (tasks <= 1) {
    for (std::ptrdiff_t i = 0; i < n; ++i) body(i, 0);
    return;
  }
  for_tasks(tasks, threads, [&](std::ptrdiff_t task, int slot) {
    for (std::ptrdiff_t b = task; b < blocks; b += tasks) {
      const std::ptrdiff_t end = std::min(n, (b + 1) * block);
      for (std::ptrdiff_t i = b * block; i < end; ++i) body(i, slot);
    }
  });
}

}  // namespace parallel
}  // namespace tpx

#endif
