// Defaults and search intervals of the hyperparameters, and the grids over them.
#ifndef TPX_SEARCH_BOUNDS_HPP
#define TPX_SEARCH_BOUNDS_HPP

#include <cmath>
#include <vector>

#include "../errors.hpp"
#include "../finite.hpp"

namespace tpx {

// Natural-log scale of the length scale.
struct LogThetaBounds {
  double start;
  double lower;
  double upper;
};

// Log-nugget search interval and start, used when the nugget is searched.
constexpr double kLogNuggetLower = -13.815510557964274;  // ln 1e-6
constexpr double kLogNuggetUpper = 2.302585092994046;    // ln 10
constexpr double kLogNuggetStart = -4.605170185988091;   // ln 0.01

// Logits stay inside [-3, 3] and within 3 of where the search starts them.
constexpr double kLogitLimit = 3.0;

// The kernel shape: as given, or p/2 with noise and (p + 1)/2 without.
inline double resolve_q(int p, bool noise, double q) {
  if (std::isnan(q)) return noise ? p * 0.5 : (p + 1) * 0.5;
  if (is_positive_finite(q)) return q;
  throw ArgumentError("q must be finite and positive");
}

// Either both ends are NaN (not given) or both are used as the interval.
struct ThetaBoundArgs {
  double lower;
  double upper;
  bool given() const { return !std::isnan(lower); }
};

inline LogThetaBounds logtheta_bounds(bool theta_fit, double theta, double knn_scale,
                                      double range_scale, int p, bool noise,
                                      const ThetaBoundArgs& given_bounds) {
  const bool theta_given = !is_missing(theta);
  if (!theta_fit) {
    const double t = std::log(theta);
    return LogThetaBounds{t, t, t};
  }

  double lo, hi;
  if (given_bounds.given()) {
    lo = std::log(given_bounds.lower);
    hi = std::log(given_bounds.upper);
  } else {
    double u;
    if (theta_given) {
      u = std::log(theta);
    } else if (noise) {
      u = knn_scale;
    } else {
      u = std::log(0.01 * p * range_scale);
    }
    // Written as comparisons rather than min/max: a NaN leaves u in place.
    lo = (u > knn_scale) ? knn_scale : u;
    const double a = std::log(std::sqrt(static_cast<double>(p)) * range_scale);
    hi = (a > u) ? a : u;
  }

  double start;
  if (theta_given) {
    const double t = std::log(theta);
    if (lo > t || t > hi) {
      throw ArgumentError("theta must lie within theta_bound when theta_fit is TRUE");
    }
    start = t;
  } else {
    // log of the midpoint (e^lo + e^hi) / 2 without overflow
    start = hi + std::log1p(std::exp(lo - hi)) - 0.6931471805599453;
  }
  return LogThetaBounds{start, lo, hi};
}

// Midpoints of count equal cells of [a, b]; all a when b <= a.
inline std::vector<double> midpoint_grid(double a, double b, int count) {
  if (count <= 0) return std::vector<double>();
  std::vector<double> grid(static_cast<std::size_t>(count), a);
  if (b > a) {
    const double step = (b - a) / count;
    for (int i = 0; i < count; ++i) grid[i] = (i + 0.5) * step + a;
  }
  return grid;
}

}  // namespace tpx

#endif
