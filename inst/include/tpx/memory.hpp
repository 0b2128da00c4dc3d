// What a fit and a prediction allocate at their peaks, and the refusals that
// come before anything large is allocated when that is more than the
// process may still use.
#ifndef TPX_MEMORY_HPP
#define TPX_MEMORY_HPP

#include "third_party.hpp"
#include <cmath>
#include <cstdio>
#include <string>

#include "errors.hpp"

namespace tpx {

namespace detail {

// What does not grow as n^2, measured at 1,000 to 4,000 rows: the
// factorisation's panels, the products' packing, the threads' stacks, the
// freed buffers of the smaller searches that malloc keeps resident; 28 MiB.
constexpr double kFixedDoubles = 3.5 * 1024 * 1024;

inline double square(arma::uword n) { return static_cast<double>(n) * static_cast<double>(n); }

inline std::string gib(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", bytes / 1073741824.0);
  return text;
}

}  // namespace detail

// Bytes a fit of n rows and p columns allocates at its peak: `matrices` n x n
// matrices (the one workspace that holds kernel, factor and inverse and
// becomes the fit's matrix; one more when the caller keeps that matrix while
// it scores the rows again), the copies of the inputs and the vectors.
inline double fit_peak_bytes(arma::uword n, arma::uword p, int matrices) {
  const double doubles = matrices * detail::square(n) +
                         static_cast<double>(n) * (6.0 * static_cast<double>(p) + 40.0) +
                         detail::kFixedDoubles;
  return 8.0 * doubles;
}

// Refuses a fit that cannot fit in `available` bytes, saying how many rows would.
inline void check_fit_memory(arma::uword n, arma::uword p, int matrices, double available) {
  const double need = fit_peak_bytes(n, p, matrices);
  if (!(need > available)) return;
  arma::uword lo = 0, hi = n;  // the largest m < n that would fit
  while (hi - lo > 1) {
    const arma::uword mid = lo + (hi - lo) / 2;
    (fit_peak_bytes(mid, p, matrices) <= available ? lo : hi) = mid;
  }
  throw ArgumentError("not enough memory: a fit with " + std::to_string(n) +
                      " rows needs about " + detail::gib(need) + " at its peak, but only " +
                      detail::gib(available) + " is available; at most " + std::to_string(lo) +
                      " rows would fit, or use the local model, which needs memory in "
                      "proportion to the rows: control = tpx_control(model = \"local\")");
}

// Bytes a local fit of n rows allocates at its peak: the inputs and vectors
// as in an exact fit, each row's `blend` blocks with their means, standard
// deviations and weights, the blocks' lists of rows (a block holds `size`
// rows, and its core of `core` rows may add more), and per thread one
// block's system in its workspace (its inverse, and its factor kept for the
// variances) with a batch of 64 kernel columns and scratch. Blocks dealt
// into parts hold as many rows in all, in smaller systems, so the estimate
// for one part bounds them.
inline double local_fit_peak_bytes(arma::uword n, arma::uword p, arma::uword core,
                                   arma::uword size, arma::uword blend, int threads) {
  const double N = static_cast<double>(n), m = static_cast<double>(size + core);
  const double blocks = std::ceil(N / static_cast<double>(core > 0 ? core : 1));
  const double doubles = N * (6.0 * static_cast<double>(p) + 40.0) +
                         N * static_cast<double>(blend) * 8.0 + blocks * m * 2.0 +
                         static_cast<double>(threads) * (2.0 * m * m + m * (p + 136.0)) +
                         detail::kFixedDoubles;
  return 8.0 * doubles;
}

// Refuses a local fit that cannot fit in `available` bytes.
inline void check_local_fit_memory(double need, arma::uword n, double available) {
  if (!(need > available)) return;
  throw ArgumentError("not enough memory: a local fit with " + std::to_string(n) +
                      " rows needs about " + detail::gib(need) + " at its peak, but only " +
                      detail::gib(available) + " is available");
}

// Bytes a prediction from n training rows allocates beyond the fit object:
// `matrices` n x n matrices (the factor for intervals, the kernel matrix
// when the fit does not hold it), `block` new rows at a time in `per_block`
// n-vectors each, the new rows' inputs and the results.
inline double prediction_peak_bytes(arma::uword n, arma::uword p, arma::uword rows,
                                    int matrices, arma::uword block, int per_block) {
  const double doubles = matrices * detail::square(n) +
                         static_cast<double>(per_block) * static_cast<double>(n) *
                             static_cast<double>(block) +
                         static_cast<double>(rows) * (2.0 * static_cast<double>(p) + 8.0) +
                         static_cast<double>(n) * (2.0 * static_cast<double>(p) + 16.0) +
                         detail::kFixedDoubles;
  return 8.0 * doubles;
}

inline void check_prediction_memory(double need, arma::uword n, double available) {
  if (!(need > available)) return;
  throw ArgumentError("not enough memory: predicting from a fit with " + std::to_string(n) +
                      " rows needs about " + detail::gib(need) + ", but only " +
                      detail::gib(available) + " is available; a prediction without intervals needs less");
}

}  // namespace tpx

#endif
