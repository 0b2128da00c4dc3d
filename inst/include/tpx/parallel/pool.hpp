// The thread pool: runs a parallel loop, a fixed list of tasks, on the
// calling thread and up to threads - 1 pool threads.
//
// The threads claim tasks one at a time from a shared counter, so a thread
// the system does not schedule (a busy machine) simply claims fewer: the
// caller never waits for work that nobody has started, only for tasks
// already running elsewhere. Idle pool threads watch for the next loop for
// 50 microseconds, then block on a condition variable instead of spinning,
// so they cost nothing while R or other programs run. Which thread runs a
// task never changes what the task computes: call sites cut their work into
// tasks from the sizes alone.
//
// Rules for callers:
// - One loop at a time: the pool has one set of loop state, so a loop
//   started from a second thread outside the pool waits until the running
//   one has finished (the core offered to other programs may be called from
//   several threads; their loops do not overlap).
// - A loop started inside a task runs on the thread that runs the task.
// - At most max_tasks() tasks a loop: the claim counter keeps the task index
//   in 32 bits beside the loop's generation.
#ifndef TPX_PARALLEL_POOL_HPP
#define TPX_PARALLEL_POOL_HPP

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "../errors.hpp"
#include "backoff.hpp"
#include "interrupt_watch.hpp"

namespace tpx {
namespace parallel {

// A task: fn(ctx, task, slot), slot in [0, threads) naming the participant
// (0 is the caller) so that per-thread scratch can be indexed by it.
using TaskFn = void (*)(void* ctx, std::ptrdiff_t task, int slot);

namespace detail {

inline bool& in_task() {
  thread_local bool inside = false;
  return inside;
}

class TaskScope {
 public:
  TaskScope() : previous_(in_task()) { in_task() = true; }
  ~TaskScope() { in_task() = previous_; }
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

 private:
  bool previous_;
};

inline long process_id() {
#if defined(_WIN32)
  return 0;
#else
  return static_cast<long>(::getpid());
#endif
}

}  // namespace detail

class Pool {
 public:
  static constexpr std::ptrdiff_t max_tasks() { return std::ptrdiff_t(0xffffffff); }

  Pool() : pid_(detail::process_id()) {}
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) {
      if (t.joinable()) t.join();
    }
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  long owner_process() const { return pid_; }

  // Runs fn(ctx, i, slot) for every i in [0, count) and returns when all are
  // done. An exception from a task stops the claiming and is rethrown here
  // once the tasks already running have finished; so is tpx::Interrupted
  // when the interrupt watch reports a stop.
  void run(TaskFn fn, void* ctx, std::ptrdiff_t count, int threads) {
    if (count <= 0) return;
    if (count > max_tasks()) {
      throw ArgumentError("a parallel loop takes at most " + std::to_string(max_tasks()) +
                          " tasks");
    }
    const int t = static_cast<int>(std::min<std::ptrdiff_t>(std::max(threads, 1), count));
    if (t == 1 || detail::in_task()) {
      run_here(fn, ctx, count);
      return;
    }
    std::lock_guard<std::mutex> one_caller(caller_);
    const Clock::time_point start = Clock::now();
    if (backoff_.solo(start)) {
      run_here(fn, ctx, count);
      return;
    }
    ensure_workers(t - 1);
    const std::uint64_t gen = publish(fn, ctx, count, t - 1);
    Outcome out = run_share(gen, fn, ctx, count);
    const Clock::time_point idle = Clock::now();
    wait_for_pool(gen, count, out);
    backoff_.learn(start, idle, Clock::now());
    if (out.error) std::rethrow_exception(out.error);
    if (out.interrupted) throw Interrupted();
  }

 private:
  using Clock = std::chrono::steady_clock;

  struct Outcome {
    std::exception_ptr error;
    bool interrupted = false;
  };

  void run_here(TaskFn fn, void* ctx, std::ptrdiff_t count) {
    detail::TaskScope scope;
    for (std::ptrdiff_t i = 0; i < count; ++i) {
      fn(ctx, i, 0);
      if (i + 1 < count && detail::interrupt_watch().due_and_pending()) throw Interrupted();
    }
  }

  // Hands a loop to `helpers` pool threads; returns its generation.
  std::uint64_t publish(TaskFn fn, void* ctx, std::ptrdiff_t count, int helpers) {
    std::uint64_t gen;
    {
      std::lock_guard<std::mutex> lock(m_);
      fn_ = fn;
      ctx_ = ctx;
      count_ = count;
      helpers_ = helpers;
      error_ = nullptr;
      finished_.store(0);
      stop_at_.store(-1);
      gen = ++generation_ & 0xffffffffu;
      claim_.store(gen << 32);
      latest_.store(generation_, std::memory_order_release);
    }
    wake_.notify_all();
    return gen;
  }

  // The caller's share: tasks claimed until none is left, a task fails or
  // the user asks to stop.
  Outcome run_share(std::uint64_t gen, TaskFn fn, void* ctx, std::ptrdiff_t count) {
    Outcome out;
    detail::TaskScope scope;
    std::ptrdiff_t i;
    while (claim(gen, count, i)) {
      try {
        fn(ctx, i, 0);
      } catch (...) {
        out.error = std::current_exception();
      }
      finished_.fetch_add(1);
      if (out.error || detail::interrupt_watch().due_and_pending()) {
        out.interrupted = !out.error;
        exhaust(gen, count);
        break;
      }
    }
    return out;
  }

  // Waits for the tasks that pool threads are still running, watching for
  // interrupts meanwhile; a pool thread's failure comes back in `out`.
  void wait_for_pool(std::uint64_t gen, std::ptrdiff_t count, Outcome& out) {
    // Tasks claimed in all: every one, unless a failure or an interrupt
    // stopped the claiming (stop_at_, which a pool thread sets under the lock,
    // so it is read afresh while waiting).
    const auto claimed = [&] {
      const std::ptrdiff_t s = stop_at_.load();
      return s >= 0 ? s : count;
    };
    std::unique_lock<std::mutex> lock(m_);
    while (finished_.load() != claimed()) {
      done_.wait_for(lock, std::chrono::milliseconds(50));
      if (!out.interrupted && !out.error && finished_.load() != claimed()) {
        lock.unlock();
        if (detail::interrupt_watch().due_and_pending()) {
          out.interrupted = true;
          exhaust(gen, count);
        }
        lock.lock();
      }
    }
    if (!out.error) out.error = error_;
  }

  // Claims the next task of generation gen; false when none is left.
  bool claim(std::uint64_t gen, std::ptrdiff_t count, std::ptrdiff_t& task) {
    std::uint64_t c = claim_.load();
    for (;;) {
      const std::ptrdiff_t next = static_cast<std::ptrdiff_t>(c & 0xffffffffu);
      if ((c >> 32) != gen || next >= count) return false;
      if (claim_.compare_exchange_weak(c, c + 1)) {
        task = next;
        return true;
      }
    }
  }

  // Lets no more tasks be claimed; the first call of a loop records how
  // many were.
  void exhaust(std::uint64_t gen, std::ptrdiff_t count) {
    std::uint64_t c = claim_.load();
    while (!claim_.compare_exchange_weak(c, (gen << 32) | static_cast<std::uint64_t>(count))) {
    }
    const std::ptrdiff_t taken = std::min(count, static_cast<std::ptrdiff_t>(c & 0xffffffffu));
    if (taken < count) stop_at_.store(taken);
  }

  void ensure_workers(int wanted) {
    std::lock_guard<std::mutex> lock(m_);
    while (static_cast<int>(workers_.size()) < wanted) {
      const int slot = static_cast<int>(workers_.size()) + 1;
      workers_.emplace_back([this, slot] { work(slot); });
    }
  }

  // A pool thread: waits for a loop it is asked to help with, claims its
  // tasks until none is left, and waits again.
  void work(int slot) {
    std::uint64_t seen = 0;
    for (;;) {
      TaskFn fn;
      void* ctx;
      std::ptrdiff_t count;
      std::uint64_t gen;
      // A short watch before sleeping: loops follow each other within
      // microseconds during a factorisation, and a sleeping thread takes
      // longer than that to wake.
      const Clock::time_point until = Clock::now() + std::chrono::microseconds(50);
      for (int k = 0; latest_.load(std::memory_order_acquire) == seen; ++k) {
        if ((k & 63) == 63 && Clock::now() > until) break;
      }
      {
        std::unique_lock<std::mutex> lock(m_);
        wake_.wait(lock, [&] { return stop_ || (generation_ != seen && slot <= helpers_); });
        if (stop_) return;
        seen = generation_;
        gen = generation_ & 0xffffffffu;
        fn = fn_;
        ctx = ctx_;
        count = count_;
      }
      detail::TaskScope scope;
      std::ptrdiff_t i;
      while (claim(gen, count, i)) {
        try {
          fn(ctx, i, slot);
        } catch (...) {
          std::lock_guard<std::mutex> lock(m_);
          if (!error_) error_ = std::current_exception();
          exhaust(gen, count);
        }
        finished_.fetch_add(1);
        { std::lock_guard<std::mutex> lock(m_); }
        done_.notify_one();
      }
    }
  }

  const long pid_;
  std::mutex caller_;  // held by the one thread outside the pool running a loop
  std::mutex m_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> workers_;
  bool stop_ = false;
  std::uint64_t generation_ = 0;
  int helpers_ = 0;
  TaskFn fn_ = nullptr;
  void* ctx_ = nullptr;
  std::ptrdiff_t count_ = 0;
  std::exception_ptr error_;
  std::atomic<std::uint64_t> claim_{0};
  std::atomic<std::uint64_t> latest_{0};  // generation_, for the watch without the lock
  std::atomic<std::ptrdiff_t> finished_{0};
  std::atomic<std::ptrdiff_t> stop_at_{-1};
  detail::Backoff backoff_;  // under caller_
};

// The process's pool. A forked child (future's multicore plan) has none of
// its parent's threads, so it builds a pool of its own; the parent's is left
// as it is, since its threads cannot be joined there.
inline Pool& pool() {
  static Pool* current = new Pool();
  if (current->owner_process() != detail::process_id()) current = new Pool();
  return *current;
}

}  // namespace parallel
}  // namespace tpx

#endif
