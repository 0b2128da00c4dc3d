// The interrupt watch: how a parallel loop learns that the user asked to
// stop. The host (R's glue) installs a poll from its own thread; loops that
// thread starts call it between tasks, at most every 50 ms, since a poll may
// be slow (R's is a round trip through its event loop). Loops started on any
// other thread never poll: the host's poll may only run on its own thread.
#ifndef TPX_PARALLEL_INTERRUPT_WATCH_HPP
#define TPX_PARALLEL_INTERRUPT_WATCH_HPP

#include <chrono>
#include <thread>

namespace tpx {
namespace parallel {

// True when the user asked to stop.
using InterruptPoll = bool (*)();

namespace detail {

class InterruptWatch {
 public:
  void install(InterruptPoll poll) {
    poll_ = poll;
    owner_ = std::this_thread::get_id();
  }

  // True when the poll is due on this thread and says stop.
  bool due_and_pending() {
    if (poll_ == nullptr || std::this_thread::get_id() != owner_) return false;
    const Clock::time_point now = Clock::now();
    if (now - last_ < std::chrono::milliseconds(50)) return false;
    last_ = now;
    return poll_();
  }

 private:
  using Clock = std::chrono::steady_clock;
  InterruptPoll poll_ = nullptr;
  std::thread::id owner_;
  Clock::time_point last_ = Clock::now();
};

inline InterruptWatch& interrupt_watch() {
  static InterruptWatch watch;
  return watch;
}

}  // namespace detail

// Installs the poll for loops started on the calling thread (the last
// installing thread wins).
inline void set_interrupt_poll(InterruptPoll poll) { detail::interrupt_watch().install(poll); }

}  // namespace parallel
}  // namespace tpx

#endif
