// The thread pool, its interrupt watch and its back-off policy, from the
// headers alone (no R).
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tpx/parallel.hpp"

#include "check.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Every task runs once; a task that throws on a pool thread or on the caller
// stops the claiming, its exception reaches the caller (no wait for tasks
// nobody claimed), and the pool serves the next loop.
void runs_every_task_and_fails_cleanly() {
  std::vector<int> runs(200, 0);
  tpx::parallel::for_tasks(200, 2, [&](std::ptrdiff_t i, int) { ++runs[static_cast<std::size_t>(i)]; });
  check(std::all_of(runs.begin(), runs.end(), [](int r) { return r == 1; }), "every task runs once");
  for (int caller_throws = 0; caller_throws < 2; ++caller_throws) {
    std::atomic<int> started{0};
    bool caught = false;
    try {
      tpx::parallel::for_tasks(400, 2, [&](std::ptrdiff_t, int slot) {
        ++started;
        std::this_thread::sleep_for(milliseconds(1));
        if ((slot == 0) == (caller_throws == 1) && started > 4) throw std::runtime_error("task failed");
      });
    } catch (const std::runtime_error& e) {
      caught = std::string(e.what()) == "task failed";
    }
    check(caught, std::string("a failing task's exception reaches the caller, thrown on ") +
                      (caller_throws ? "the caller" : "a pool thread"));
    check(started < 400, "a failure stops the claiming");
  }
  std::atomic<int> after{0};
  tpx::parallel::for_tasks(50, 2, [&](std::ptrdiff_t, int) { ++after; });
  check(after == 50, "the pool serves the next loop");
}

// Loops from two outside threads at once each run all their own tasks and
// none of the other's; a loop inside a task runs on that task's thread.
void outside_callers_and_nested_loops() {
  constexpr int loops = 200, tasks = 16;
  std::vector<long> sums(2, 0);
  auto caller = [&](int who) {
    for (int l = 0; l < loops; ++l) {
      std::atomic<long> sum{0};
      tpx::parallel::for_tasks(tasks, 2, [&](std::ptrdiff_t i, int) { sum += (who + 1) * (i + 1); });
      sums[static_cast<std::size_t>(who)] += sum;
    }
  };
  std::thread other(caller, 1);
  caller(0);
  other.join();
  const long one = tasks * (tasks + 1) / 2 * loops;
  check(sums[0] == one && sums[1] == 2 * one, "two outside callers: each loop runs its own tasks");

  std::atomic<int> inner_elsewhere{0}, inner_runs{0};
  tpx::parallel::for_tasks(8, 2, [&](std::ptrdiff_t, int) {
    const std::thread::id me = std::this_thread::get_id();
    tpx::parallel::for_tasks(8, 2, [&](std::ptrdiff_t, int slot) {
      ++inner_runs;
      if (std::this_thread::get_id() != me || slot != 0) ++inner_elsewhere;
    });
  });
  check(inner_runs == 64 && inner_elsewhere == 0, "a loop inside a task runs on that task's thread");
}

bool stop_now() { return true; }

// An installed poll stops a loop started on its thread with Interrupted,
// between tasks; loops on other threads never call it.
void interrupt_watch_stops_loops() {
  tpx::parallel::set_interrupt_poll(&stop_now);
  for (int threads = 1; threads <= 2; ++threads) {
    std::atomic<int> ran{0};
    bool interrupted = false;
    try {
      tpx::parallel::for_tasks(400, threads, [&](std::ptrdiff_t, int) {
        ++ran;
        std::this_thread::sleep_for(milliseconds(1));
      });
    } catch (const tpx::Interrupted&) {
      interrupted = true;
    }
    check(interrupted && ran < 400,
          std::to_string(threads) + " thread(s): a pending interrupt stops the loop");
  }
  std::atomic<int> ran{0};
  bool clean = true;
  std::thread other([&] {
    try {
      tpx::parallel::for_tasks(100, 2, [&](std::ptrdiff_t, int) {
        ++ran;
        std::this_thread::sleep_for(microseconds(600));
      });
    } catch (...) {
      clean = false;
    }
  });
  other.join();
  check(clean && ran == 100, "another thread's loop does not poll");
  tpx::parallel::set_interrupt_poll(nullptr);
}

// The policy on made-up timings: a window of loops whose waits are a large
// share and long goes solo for a second, again for two, and so on up to
// eight; a quiet window brings threads back and resets the time alone.
void backoff_policy() {
  using tpx::parallel::detail::Backoff;
  Backoff b;
  Clock::time_point t{};
  // One window of `loops` loops of `each`, waiting `wait` at the end of each.
  auto window = [&](int loops, Clock::duration each, Clock::duration wait) {
    for (int i = 0; i < loops; ++i) {
      b.learn(t, t + each - wait, t + each);
      t += each;
    }
  };
  const struct {
    const char* what;
    int loops;
    Clock::duration each, wait;
    long solo_ms;  // how long it then stays alone, 0 for not at all
  } steps[] = {
      {"quiet: short waits", 200, milliseconds(1), microseconds(5), 0},
      {"large share but short waits", 2000, microseconds(100), microseconds(40), 0},
      {"long waits, small share", 4, milliseconds(50), milliseconds(5), 0},
      {"long waits, large share", 20, milliseconds(10), milliseconds(5), 1000},
      {"still slow", 20, milliseconds(10), milliseconds(5), 2000},
      {"still slow", 20, milliseconds(10), milliseconds(5), 4000},
      {"still slow", 20, milliseconds(10), milliseconds(5), 8000},
      {"still slow: at most 8 s", 20, milliseconds(10), milliseconds(5), 8000},
      {"quiet again", 200, milliseconds(1), microseconds(5), 0},
      {"slow again: back to 1 s", 20, milliseconds(10), milliseconds(5), 1000},
  };
  for (const auto& s : steps) {
    window(s.loops, s.each, s.wait);
    const bool before = b.solo(t + milliseconds(s.solo_ms) - microseconds(1));
    const bool after = b.solo(t + milliseconds(s.solo_ms) + microseconds(1));
    check(s.solo_ms == 0 ? !after : before && !after, std::string("back-off: ") + s.what);
    t += milliseconds(s.solo_ms);
  }
}

// The caller-side cut of for_items: every item once, in blocks.
void items_are_each_visited_once() {
  for (const std::ptrdiff_t n : {0, 1, 15, 16, 17, 1000}) {
    for (const bool worth : {false, true}) {
      std::vector<std::atomic<int>> seen(static_cast<std::size_t>(n));
      tpx::parallel::for_items(n, 16, 2, worth, [&](std::ptrdiff_t i, int) { ++seen[static_cast<std::size_t>(i)]; });
      bool once = true;
      for (auto& s : seen) once = once && s == 1;
      check(once, "for_items n=" + std::to_string(n) + (worth ? " threaded" : " alone") +
                      ": every item once");
    }
  }
}

}  // namespace

int main() {
  const std::pair<const char*, void (*)()> groups[] = {
      {"tasks and failures", runs_every_task_and_fails_cleanly},
      {"callers and nesting", outside_callers_and_nested_loops},
      {"interrupts", interrupt_watch_stops_loops},
      {"back-off", backoff_policy},
      {"items", items_are_each_visited_once},
  };
  return run_groups("parallel", groups);
}
