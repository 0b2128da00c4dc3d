// The back-off policy: when to run a parallel loop on the calling thread
// alone. On a busy machine a pool thread can be descheduled in the middle of
// a task it claimed, and the caller then waits for it, idle, for a time
// slice or more. The caller measures, per window of loops, how long it spent
// waiting for such tasks; when the waits are a large share of the window and
// long in absolute terms, loops run on the caller alone for a while, a
// longer while each time the waits come back, then threads are tried again.
// On a quiet machine the waits are a few microseconds, or a small share of
// long loops, and nothing changes.
#ifndef TPX_PARALLEL_BACKOFF_HPP
#define TPX_PARALLEL_BACKOFF_HPP

#include <algorithm>
#include <chrono>

namespace tpx {
namespace parallel {
namespace detail {

class Backoff {
 public:
  using Clock = std::chrono::steady_clock;

  // A window: loops are judged together once they add up to this much.
  static constexpr std::chrono::milliseconds window() { return std::chrono::milliseconds(200); }
  // Alone when the waits take more than 1 / wait_share of the window ...
  static constexpr int wait_share() { return 4; }
  // ... and more than this a loop on average.
  static constexpr std::chrono::microseconds wait_per_loop() { return std::chrono::microseconds(500); }
  // The first time alone, doubled on every window that is still slow.
  static constexpr std::chrono::seconds first_solo() { return std::chrono::seconds(1); }
  static constexpr std::chrono::seconds longest_solo() { return std::chrono::seconds(8); }

  // True while loops should run on the caller alone.
  bool solo(Clock::time_point now) const { return now < solo_until_; }

  // One loop: started at `start`, the caller ran out of tasks to claim at
  // `idle` and the last task ended at `end`.
  void learn(Clock::time_point start, Clock::time_point idle, Clock::time_point end) {
    busy_ += end - start;
    wait_ += end - idle;
    ++loops_;
    if (busy_ < window()) return;
    if (wait_ * wait_share() > busy_ && wait_ > loops_ * wait_per_loop()) {
      solo_until_ = end + solo_for_;
      solo_for_ = std::min<Clock::duration>(solo_for_ * 2, longest_solo());
    } else {
      solo_for_ = first_solo();
    }
    busy_ = wait_ = Clock::duration::zero();
    loops_ = 0;
  }

 private:
  Clock::time_point solo_until_{};
  Clock::duration busy_{}, wait_{};
  long loops_ = 0;
  Clock::duration solo_for_ = first_solo();
};

}  // namespace detail
}  // namespace parallel
}  // namespace tpx

#endif
