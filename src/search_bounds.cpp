#include "search_bounds.h"

#include <cmath>
#include <stdexcept>

#include "finite.h"

#ifndef TPX_STANDALONE
#include <Rcpp.h>
#endif

namespace tpx {

namespace {

// The theta_bound message is an argument error for the R caller; the C++ test
// program has no R and gets a plain exception with the same text.
[[noreturn]] void stop(const char* message) {
#ifdef TPX_STANDALONE
  throw std::runtime_error(message);
#else
  Rcpp::stop(message);
#endif
}

const double kLog2 = 0.6931471805599453;

}  // namespace

double resolve_q(int p, bool noise, double q) {
  if (std::isnan(q)) return noise ? p * 0.5 : (p + 1) * 0.5;
  if (is_positive_finite(q)) return q;
  throw std::runtime_error("q must be finite and positive");
}

LogThetaBounds logtheta_bounds(bool theta_fit, bool theta_given, double theta,
                               double knn_scale, double range_scale, int p,
                               bool noise, bool bounds_given, double lower,
                               double upper) {
  if (!theta_fit) {
    const double t = std::log(theta);
    return LogThetaBounds{t, t, t};
  }

  double lo, hi;
  if (bounds_given) {
    lo = std::log(lower);
    hi = std::log(upper);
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
    if (lo > t || t > hi) stop("theta must lie within theta_bound when theta_fit is TRUE");
    start = t;
  } else {
    // log of the midpoint (e^lo + e^hi) / 2 without overflow
    start = hi + std::log1p(std::exp(lo - hi)) - kLog2;
  }
  return LogThetaBounds{start, lo, hi};
}

std::vector<double> midpoint_grid(double a, double b, int count) {
  if (count <= 0) return std::vector<double>();
  std::vector<double> grid(static_cast<std::size_t>(count), a);
  if (b > a) {
    const double step = (b - a) / count;
    for (int i = 0; i < count; ++i) grid[i] = (i + 0.5) * step + a;
  }
  return grid;
}

}  // namespace tpx
