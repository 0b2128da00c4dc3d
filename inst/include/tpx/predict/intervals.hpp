// Prediction intervals at one new point, one function per type: the
// normalised band (1), and from the leave-one-out candidates the union (2),
// its hull (3) and the order statistics of the ends (4).
#ifndef TPX_PREDICT_INTERVALS_HPP
#define TPX_PREDICT_INTERVALS_HPP

#include "../third_party.hpp"
#include "../errors.hpp"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace tpx {

// (lower, upper) pairs, one per row of an interval matrix.
using IntervalList = std::vector<std::pair<double, double>>;

enum class IntervalType { None = 0, Band = 1, Union = 2, Hull = 3, Jackknife = 4 };

namespace detail {

constexpr double kIntervalTolerance = 1e-12;

// Ascending with NaN last: a strict weak order for any input, so sorting and
// selection never run outside the vector.
inline bool nan_last_less(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace detail

// k = min(ceil((n + 1)(1 - alpha)), n - 1), the cap in 32-bit arithmetic.
inline std::uint64_t conformal_rank(std::uint32_t n, double alpha) {
  const double t = (static_cast<double>(n) + 1.0) * (1.0 - alpha);
  const std::uint64_t up = static_cast<std::uint64_t>(std::ceil(t));
  const std::uint32_t cap = n - 1u;  // wraps for n = 0; callers need n >= 1
  return std::min<std::uint64_t>(up, cap);
}

// k-th smallest entry (1-based) of x; x is not reordered.
inline double kth_smallest(const arma::vec& x, std::uint64_t k) {
  if (k == 0 || k > x.n_elem) throw ArgumentError("k out of range in kth_smallest");
  std::vector<double> copy(x.begin(), x.end());
  const auto pos = copy.begin() + static_cast<std::ptrdiff_t>(k - 1);
  std::nth_element(copy.begin(), pos, copy.end(), detail::nan_last_less);
  return *pos;
}

// Union of the candidates (lo[n-1-j], hi[j]), j < k, of ascending lo and hi.
inline IntervalList interval_union(const arma::vec& lo, const arma::vec& hi, std::uint64_t k) {
  using detail::kIntervalTolerance;
  using detail::nan_last_less;
  const arma::uword n = lo.n_elem;
  if (hi.n_elem != n || k > n) throw ArgumentError("interval_union: inconsistent sizes");
  IntervalList kept;
  for (std::uint64_t j = 0; j < k; ++j) {
    const double L = lo[n - 1 - j];
    const double H = hi[j];
    if (H + kIntervalTolerance >= L) kept.emplace_back(L, H);  // NaN fails and is dropped
  }
  if (kept.empty()) return kept;
  std::sort(kept.begin(), kept.end(),
            [](const std::pair<double, double>& a, const std::pair<double, double>& b) {
              if (nan_last_less(a.first, b.first)) return true;
              if (nan_last_less(b.first, a.first)) return false;
              return nan_last_less(a.second, b.second);
            });
  IntervalList out;
  std::pair<double, double> cur = kept.front();
  for (std::size_t t = 1; t < kept.size(); ++t) {
    const auto& next = kept[t];
    if (cur.second + kIntervalTolerance >= next.first) {
      if (next.second > cur.second) cur.second = next.second;
    } else {
      out.push_back(cur);
      cur = next;
    }
  }
  out.push_back(cur);
  return out;
}

// Type 1: mean -/+ the standard deviation of the prediction times the quantile.
inline std::pair<double, double> band_interval(double mean, double sigma2, double den,
                                               double score_quantile) {
  const double x = sigma2 / (den * den);
  const double sd = x > 0.0 ? std::sqrt(x) : 0.0;  // NaN gives 0 too
  const double h = sd * score_quantile;
  return {mean - h, mean + h};
}

// Type 2: the union of the candidate intervals at ranks 1 ... k.
inline IntervalList union_intervals(const arma::vec& lo, const arma::vec& hi, std::uint64_t k) {
  arma::vec lo_sorted = lo, hi_sorted = hi;
  std::sort(lo_sorted.begin(), lo_sorted.end(), detail::nan_last_less);
  std::sort(hi_sorted.begin(), hi_sorted.end(), detail::nan_last_less);
  return interval_union(lo_sorted, hi_sorted, k);
}

// Type 3: the outer ends of that union; empty when the union is.
inline IntervalList hull_interval(const arma::vec& lo, const arma::vec& hi, std::uint64_t k) {
  const IntervalList P = union_intervals(lo, hi, k);
  if (P.empty()) return P;
  return IntervalList{{P.front().first, P.back().second}};
}

// Type 4: the (n + 1 - k)-th smallest lower end and the k-th smallest upper
// end, lower first; lower may exceed upper.
inline std::pair<double, double> jackknife_interval(const arma::vec& lo, const arma::vec& hi,
                                                    std::uint64_t k) {
  const double lower = kth_smallest(lo, static_cast<std::uint64_t>(lo.n_elem) + 1 - k);
  return {lower, kth_smallest(hi, k)};
}

// The same two types on scratch vectors that may be reordered: no copies,
// for the per-point loop of prediction.
inline IntervalList union_intervals_inplace(arma::vec& lo, arma::vec& hi, std::uint64_t k) {
  std::sort(lo.begin(), lo.end(), detail::nan_last_less);
  std::sort(hi.begin(), hi.end(), detail::nan_last_less);
  return interval_union(lo, hi, k);
}

inline double kth_smallest_inplace(arma::vec& x, std::uint64_t k) {
  if (k == 0 || k > x.n_elem) throw ArgumentError("k out of range in kth_smallest");
  double* pos = x.begin() + static_cast<std::ptrdiff_t>(k - 1);
  std::nth_element(x.begin(), pos, x.end(), detail::nan_last_less);
  return *pos;
}

inline std::pair<double, double> jackknife_interval_inplace(arma::vec& lo, arma::vec& hi,
                                                            std::uint64_t k) {
  const double lower = kth_smallest_inplace(lo, static_cast<std::uint64_t>(lo.n_elem) + 1 - k);
  return {lower, kth_smallest_inplace(hi, k)};
}

}  // namespace tpx

#endif
