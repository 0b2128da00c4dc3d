// Work shared among threads without spinning.
//
// A parallel loop is a fixed list of tasks. The calling thread and up to
// threads - 1 pool threads claim tasks one at a time from a shared counter,
// so a thread that the system does not schedule (a busy machine) simply
// claims fewer: the caller never waits for work that nobody has started,
// only for tasks already running elsewhere. Idle pool threads watch for the
// next loop for 50 microseconds, then block on a condition variable instead
// of spinning, so they cost nothing while R or other programs run. Which thread runs a task never changes what the task
// computes: call sites cut their work into tasks from the sizes alone, so
// results do not depend on the thread count.
//
// The caller also watches the machine: when it spends much of a loop's time
// waiting for tasks that pool threads claimed and then were descheduled in,
// later loops run on the caller alone for a while, then try again.
//
// Loops that start inside a task run on the thread that runs the task.
#ifndef TPX_PARALLEL_HPP
#define TPX_PARALLEL_HPP

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "errors.hpp"

namespace tpx {
namespace parallel {

// A task: fn(ctx, task, slot), slot in [0, threads) naming the participant
// (0 is the caller) so that per-thread scratch can be indexed by it.
using TaskFn = void (*)(void* ctx, std::ptrdiff_t task, int slot);

// Polled on the thread that installed it, between tasks: true when the user
// asked to stop. The loop then stops claiming tasks, waits for those already
// running and throws tpx::Interrupted.
using InterruptPoll = bool (*)();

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

using Clock = std::chrono::steady_clock;

// Rate-limited interrupt checks on the installing thread.
struct InterruptWatch {
  InterruptPoll poll = nullptr;
  std::thread::id owner;
  Clock::time_point last = Clock::now();

  // True when the user asked to stop; checks at most every 50 ms.
  bool due_and_pending() {
    if (poll == nullptr || std::this_thread::get_id() != owner) return false;
    const Clock::time_point now = Clock::now();
    if (now - last < std::chrono::milliseconds(50)) return false;
    last = now;
    return poll();
  }
};

inline InterruptWatch& interrupt_watch() {
  static InterruptWatch watch;
  return watch;
}

}  // namespace detail

// Installs the interrupt poll for loops started on the calling thread.
inline void set_interrupt_poll(InterruptPoll poll) {
  detail::InterruptWatch& w = detail::interrupt_watch();
  w.poll = poll;
  w.owner = std::this_thread::get_id();
}

class Pool {
 public:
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

  // Runs fn(ctx, i, slot) for every i in [0, count) on up to `threads`
  // threads, the caller's among them, and returns when all are done. An
  // exception from a task stops the loop and is rethrown here.
  void run(TaskFn fn, void* ctx, std::ptrdiff_t count, int threads) {
    if (count <= 0) return;
    int t = static_cast<int>(std::min<std::ptrdiff_t>(std::max(threads, 1), count));
    if (t > 1 && solo_until_ > detail::Clock::now()) t = 1;
    if (t == 1 || detail::in_task()) {
      run_here(fn, ctx, count);
      return;
    }
    ensure_workers(t - 1);
    const detail::Clock::time_point start = detail::Clock::now();
    std::uint64_t gen;
    {
      std::lock_guard<std::mutex> lock(m_);
      fn_ = fn;
      ctx_ = ctx;
      count_ = count;
      helpers_ = t - 1;
      error_ = nullptr;
      finished_.store(0);
      stop_at_.store(-1);
      gen = ++generation_ & 0xffffffffu;
      claim_.store(gen << 32);
      latest_.store(generation_, std::memory_order_release);
    }
    wake_.notify_all();

    bool interrupted = false;
    std::exception_ptr error;
    // Tasks claimed in all: every one of them, unless a failure or an
    // interrupt stopped the claiming (stop_at_, set under the lock by a pool
    // thread, so it is read afresh while waiting).
    const auto claimed = [&] {
      const std::ptrdiff_t s = stop_at_.load();
      return s >= 0 ? s : count;
    };
    {
      detail::TaskScope scope;
      for (;;) {
        std::ptrdiff_t i;
        if (!claim(gen, count, i)) break;
        try {
          fn(ctx, i, 0);
        } catch (...) {
          error = std::current_exception();
        }
        finished_.fetch_add(1);
        if (error || detail::interrupt_watch().due_and_pending()) {
          interrupted = !error;
          exhaust(gen, count);
          break;
        }
      }
    }
    // Wait for the tasks that pool threads are still running.
    const detail::Clock::time_point idle = detail::Clock::now();
    {
      std::unique_lock<std::mutex> lock(m_);
      while (finished_.load() != claimed()) {
        done_.wait_for(lock, std::chrono::milliseconds(50));
        if (!interrupted && !error && finished_.load() != claimed()) {
          lock.unlock();
          if (detail::interrupt_watch().due_and_pending()) {
            interrupted = true;
            exhaust(gen, count);
          }
          lock.lock();
        }
      }
      if (!error) error = error_;
    }
    learn(start, idle, detail::Clock::now());
    if (error) std::rethrow_exception(error);
    if (interrupted) throw Interrupted();
  }

 private:
  void run_here(TaskFn fn, void* ctx, std::ptrdiff_t count) {
    detail::TaskScope scope;
    for (std::ptrdiff_t i = 0; i < count; ++i) {
      fn(ctx, i, 0);
      if (i + 1 < count && detail::interrupt_watch().due_and_pending()) throw Interrupted();
    }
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
      const detail::Clock::time_point until = detail::Clock::now() + std::chrono::microseconds(50);
      for (int k = 0; latest_.load(std::memory_order_acquire) == seen; ++k) {
        if ((k & 63) == 63 && detail::Clock::now() > until) break;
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

  // Keeps the caller alone for a while when, over recent loops, it spent a
  // quarter of their time waiting for tasks that pool threads had claimed,
  // and more than half a millisecond a loop: a thread descheduled in the
  // middle of a task (on a quiet machine the waits are a few microseconds,
  // or a small share of long loops).
  void learn(detail::Clock::time_point start, detail::Clock::time_point idle,
             detail::Clock::time_point end) {
    window_busy_ += end - start;
    window_wait_ += end - idle;
    ++window_loops_;
    if (window_busy_ < std::chrono::milliseconds(200)) return;
    if (window_wait_ * 4 > window_busy_ &&
        window_wait_ > window_loops_ * std::chrono::microseconds(500)) {
      solo_until_ = end + backoff_;
      backoff_ = std::min<detail::Clock::duration>(backoff_ * 2, std::chrono::seconds(8));
    } else {
      backoff_ = std::chrono::seconds(1);
    }
    window_busy_ = window_wait_ = detail::Clock::duration::zero();
    window_loops_ = 0;
  }

  const long pid_;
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
  // Touched by the calling thread only.
  detail::Clock::time_point solo_until_{};
  detail::Clock::duration window_busy_{}, window_wait_{};
  long window_loops_ = 0;
  detail::Clock::duration backoff_ = std::chrono::seconds(1);
};

// The process's pool. A forked child (future's multicore plan) has none of
// its parent's threads, so it builds a pool of its own; the parent's is left
// as it is, since its threads cannot be joined there.
inline Pool& pool() {
  static Pool* current = new Pool();
  if (current->owner_process() != detail::process_id()) current = new Pool();
  return *current;
}

// Runs body(task, slot) for every task in [0, count).
template <typename Body>
void for_tasks(std::ptrdiff_t count, int threads, Body&& body) {
  using B = typename std::remove_reference<Body>::type;
  const TaskFn fn = [](void* ctx, std::ptrdiff_t task, int slot) {
    (*static_cast<B*>(ctx))(task, slot);
  };
  pool().run(fn, const_cast<void*>(static_cast<const void*>(&body)), count, threads);
}

// Runs body(i, slot) for every i in [0, n): blocks of `block` items dealt
// round-robin to at most 32 tasks, so that items of rising cost (columns of a
// triangle) share out evenly; on this thread alone when `worth` is false.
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

// A plain trampoline for code that cannot see the pool's type (the kernels
// compiled per instruction set).
inline void run_tasks(TaskFn fn, void* ctx, std::ptrdiff_t count, int threads) {
  pool().run(fn, ctx, count, threads);
}

}  // namespace parallel
}  // namespace tpx

#endif
