// The kernel's negative power B^-q, by repeated squaring where the plan
// allows it.
#ifndef TPX_LINALG_DENSE_POWER_HPP
#define TPX_LINALG_DENSE_POWER_HPP

#include <cfloat>

// for the kernel set's namespace and the standard headers
#include "dense_tasks.hpp"

namespace tpx {
namespace linalg {
namespace TPX_KERNEL_SET {

// out[i] = B[i]^-q; out may be B.
inline void negative_power(const PowerPlan& plan, const double* B, double* out, std::size_t len) {
  if (!plan.multiply) {
    for (std::size_t i = 0; i < len; ++i) out[i] = std::pow(B[i], -plan.q);
    return;
  }
  constexpr std::size_t chunk = 128;
  double b[chunk], x[chunk], r[chunk];
  for (std::size_t start = 0; start < len; start += chunk) {
    const std::size_t m = std::min(chunk, len - start);
    // The same sequence of squarings for every entry, one pass per step,
    // so that each pass is a plain vectorisable loop.
    for (std::size_t i = 0; i < m; ++i) {
      b[i] = B[start + i];
      x[i] = b[i];
      r[i] = (plan.whole & 1) ? b[i] : 1.0;
    }
    for (int bits = plan.whole >> 1; bits != 0; bits >>= 1) {
      for (std::size_t i = 0; i < m; ++i) x[i] *= x[i];
      if (bits & 1) {
        for (std::size_t i = 0; i < m; ++i) r[i] *= x[i];
      }
    }
    if (plan.half) {
      for (std::size_t i = 0; i < m; ++i) r[i] *= std::sqrt(b[i]);
    }
    for (std::size_t i = 0; i < m; ++i) out[start + i] = 1.0 / r[i];
    // Overflow, subnormal results, NaN: let pow decide.
    for (std::size_t i = 0; i < m; ++i) {
      if (!(r[i] >= DBL_MIN && r[i] <= 1.0 / DBL_MIN)) out[start + i] = std::pow(b[i], -plan.q);
    }
  }
}

}  // namespace TPX_KERNEL_SET
}  // namespace linalg
}  // namespace tpx

#endif
