// "Finite" as the whole library means it: |x| not above the largest double,
// so NaN fails every test here.
#ifndef TPX_FINITE_HPP
#define TPX_FINITE_HPP

#include <cmath>
#include <limits>

namespace tpx {

inline bool is_finite(double x) { return std::fabs(x) <= std::numeric_limits<double>::max(); }

inline bool is_positive_finite(double x) { return x > 0.0 && is_finite(x); }

// Callers mark "not given" with NaN (R's NA arrives as one).
inline bool is_missing(double x) { return std::isnan(x); }

template <typename Container>
bool all_finite(const Container& values) {
  for (double v : values) {
    if (!is_finite(v)) return false;
  }
  return true;
}

}  // namespace tpx

#endif
