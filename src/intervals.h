// Prediction intervals: a normalised band (type 1) and the conformal
// constructions over the leave-one-out models at each new point (types 2-4).
#ifndef TPX_INTERVALS_H
#define TPX_INTERVALS_H

#include <cstdint>
#include <utility>
#include <vector>

#include "tpx_arma.h"

namespace tpx {

// (lower, upper) pairs, one per row of an interval matrix.
using IntervalList = std::vector<std::pair<double, double>>;

struct PredictionIntervals {
  arma::vec lower;                      // NaN where a type writes nothing
  arma::vec upper;
  std::vector<IntervalList> intervals;  // one list per new point
};

// Everything the interval construction needs from the prediction driver.
struct IntervalInputs {
  int interval_type;      // 1 to 4
  double alpha;
  double score_quantile;
  double nugget;
  double s;               // theta^(2q)
  const arma::mat& R;     // n x n, nugget on the diagonal
  const arma::vec& d;
  const arma::vec& y;
  const arma::vec& scores;
  const arma::vec& dInv;
  const arma::vec& v;
  const arma::vec& b;
  const arma::mat& Kstar;  // m x n unscaled kernel between new and training rows
  const arma::vec& den;    // Kstar d
  const arma::vec& num;    // Kstar v
  const arma::vec& mean;
};

// k = min(ceil((n + 1)(1 - alpha)), n - 1), the cap in 32-bit arithmetic.
std::uint64_t conformal_rank(std::uint32_t n, double alpha);

// k-th smallest entry (1-based) of x; x is not reordered.
double kth_smallest(const arma::vec& x, std::uint64_t k);

// Union of the candidates (lo[n-1-j], hi[j]), j < k, of ascending lo and hi.
IntervalList interval_union(const arma::vec& lo, const arma::vec& hi, std::uint64_t k);

PredictionIntervals prediction_intervals(const IntervalInputs& in);

}  // namespace tpx

#endif
