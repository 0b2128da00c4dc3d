// Argument checks shared by the two routines that take training data (fitting
// and initial length-scale estimation).
#ifndef TPX_CHECKS_HPP
#define TPX_CHECKS_HPP

#include "third_party.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "errors.hpp"
#include "finite.hpp"

namespace tpx {

namespace detail {

// Half the range, which cannot overflow where the range itself can.
inline double half_range(const double* x, arma::uword n) {
  double lo = x[0], hi = x[0];
  for (arma::uword i = 1; i < n; ++i) {
    lo = std::min(lo, x[i]);
    hi = std::max(hi, x[i]);
  }
  return 0.5 * hi - 0.5 * lo;
}

}  // namespace detail

// Finite data can still be too large for the arithmetic: the squared
// distances between rows (summed over the columns) and the n squared
// residuals of the response must stay well below the largest double. The
// input that breaks it is named, instead of a later step failing on an
// overflowed number.
inline void check_data_range(const arma::mat& X, const arma::vec& y) {
  const double limit = std::numeric_limits<double>::max() / 16.0;
  double sum = 0.0, widest = 0.0;
  arma::uword column = 0;
  for (arma::uword j = 0; j < X.n_cols; ++j) {
    const double h = detail::half_range(X.colptr(j), X.n_rows);
    sum += h * h;
    if (h > widest) {
      widest = h;
      column = j;
    }
  }
  char text[200];
  if (!(sum <= limit / 4.0)) {
    char span[40];
    if (2.0 * widest <= std::numeric_limits<double>::max()) {
      std::snprintf(span, sizeof span, "%.3g", 2.0 * widest);
    } else {
      std::snprintf(span, sizeof span, "more than the largest double");
    }
    std::snprintf(text, sizeof text,
                  "column %llu of 'X' spans too wide a range (%s): squared distances "
                  "between rows would overflow; rescale the inputs",
                  static_cast<unsigned long long>(column + 1), span);
    throw ArgumentError(text);
  }
  const double n = static_cast<double>(y.n_elem);
  const double h = detail::half_range(y.memptr(), y.n_elem);
  const double top = std::max(std::fabs(y.max()), std::fabs(y.min()));
  if (!(h * h <= limit / (4.0 * n)) || !(top <= limit / n)) {
    std::snprintf(text, sizeof text,
                  "'y' spans too wide a range (up to %.3g in magnitude) for %llu rows: "
                  "squared residuals would overflow; rescale the response",
                  top, static_cast<unsigned long long>(y.n_elem));
    throw ArgumentError(text);
  }
}

// Shapes first (so a wrong length of y is reported before its values), then
// finiteness of X and y, then their ranges.
inline void check_training_data(const arma::mat& X, const arma::vec& y) {
  if (X.n_rows != y.n_elem) throw ArgumentError("nrow(X) must equal length(y)");
  if (X.n_cols == 0) throw ArgumentError("X must have at least one column");
  if (X.n_rows < 3) throw ArgumentError("TPX requires at least 3 rows");
  if (!all_finite(X) || !all_finite(y)) throw ArgumentError("X and y must be finite");
  check_data_range(X, y);
}

// theta (NaN: not given) is required when it is not searched, and must be
// usable when given.
inline void check_theta(double theta, bool theta_fit) {
  const bool given = !is_missing(theta);
  if (!given && !theta_fit) throw ArgumentError("If theta_fit is FALSE, theta must be provided");
  if (given && !is_positive_finite(theta)) throw ArgumentError("theta must be finite and positive");
}

}  // namespace tpx

#endif
