// Long computations call a checkpoint between units of work (an evaluation,
// a block of rows) so a binding can notice an interrupt or report progress.
// A checkpoint may throw (tpx::Interrupted); the work then unwinds normally.
#ifndef TPX_CHECKPOINT_HPP
#define TPX_CHECKPOINT_HPP

#include <functional>

namespace tpx {

using Checkpoint = std::function<void()>;

inline void reach(const Checkpoint& checkpoint) {
  if (checkpoint) checkpoint();
}

}  // namespace tpx

#endif
