/*
 * Builds an interval for each new point from one Cholesky factor of R, working through the points
 * in blocks. Triangular solves give each point's variance term; type 1 then places a symmetric
 * band around the mean. The other types compute a lower and an upper end for every left-out
 * training point and combine them: type 4 by order statistics, types 2 and 3 through
 * interval_union, with type 3 reduced to the outer ends of the union.
 */
#include "intervals.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "kernel.h"

namespace tpx {

namespace {

// Used both as the slack when comparing interval ends and as the floor for leave-one-out
// denominators.
const double kTolerance = 1e-12;

// Ascending with NaN last: a strict weak order for any input, so sorting and
// selection never run outside the vector.
bool nan_last_less(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// New points are processed in column blocks of about this many doubles per
// n x block matrix, so the working set does not grow with m.
const arma::uword kBlockElements = arma::uword(1) << 20;

}  // namespace

// For n = 10 and alpha = 0.1, t is 9.9, which rounds up to 10 and is capped at 9. With n = 1 the
// cap makes the rank 0, which kth_smallest rejects.
std::uint64_t conformal_rank(std::uint32_t n, double alpha) {
  const double t = (static_cast<double>(n) + 1.0) * (1.0 - alpha);
  const std::uint64_t up = static_cast<std::uint64_t>(std::ceil(t));
  const std::uint32_t cap = n - 1u;  // wraps for n = 0; callers need n >= 1
  return std::min<std::uint64_t>(up, cap);
}

// Selects on a copy without a full sort. NaN counts as larger than every number, so the result is
// NaN once k exceeds the count of non-NaN entries.
double kth_smallest(const arma::vec& x, std::uint64_t k) {
  if (k == 0 || k > x.n_elem) throw std::runtime_error("k out of range in kth_smallest");
  std::vector<double> copy(x.begin(), x.end());
  const auto pos = copy.begin() + static_cast<std::ptrdiff_t>(k - 1);
  std::nth_element(copy.begin(), pos, copy.end(), nan_last_less);
  return *pos;
}

// Pairs the largest lower end with the smallest upper end, then moves outward, so without NaN each
// candidate contains the one before. For lo = (1, 2, 5), hi = (3, 4, 6) and k = 2, the pair (5, 3)
// is dropped because it is inverted and (2, 4) is kept.
IntervalList interval_union(const arma::vec& lo, const arma::vec& hi, std::uint64_t k) {
  const arma::uword n = lo.n_elem;
  if (hi.n_elem != n || k > n) throw std::invalid_argument("interval_union: inconsistent sizes");
  IntervalList kept;
  for (std::uint64_t j = 0; j < k; ++j) {
    const double L = lo[n - 1 - j];
    const double H = hi[j];
    if (H + kTolerance >= L) kept.emplace_back(L, H);  // NaN fails and is dropped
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
    // The list is sorted by lower end, so comparing with the current interval is enough. A
    // contained interval must not shorten it, hence the test on the upper end.
    if (cur.second + kTolerance >= next.first) {
      if (next.second > cur.second) cur.second = next.second;
    } else {
      out.push_back(cur);
      cur = next;
    }
  }
  out.push_back(cur);
  return out;
}

PredictionIntervals prediction_intervals(const IntervalInputs& in) {
  const arma::mat& R = in.R;
  const arma::uword n = R.n_rows;
  const arma::uword m = in.Kstar.n_rows;
  const int type = in.interval_type;
  const bool conformal = type >= 2;

  const arma::mat U = upper_cholesky(R);
  const arma::mat L = U.t();

  PredictionIntervals out;
  out.lower.set_size(m);
  out.upper.set_size(m);
  out.lower.fill(std::numeric_limits<double>::quiet_NaN());
  out.upper.fill(std::numeric_limits<double>::quiet_NaN());
  // Every per-point list is allocated here, before the large block
  // matrices come and go, so they cannot fragment the heap between blocks.
  out.intervals.resize(m);
  for (IntervalList& list : out.intervals) list.reserve(1);

  const std::uint64_t k = conformal_rank(static_cast<std::uint32_t>(n), in.alpha);
  // Mirror rank for the lower ends: n = 10 with k = 9 gives 2, the second smallest.
  const std::uint64_t k_low = static_cast<std::uint64_t>(n) + 1 - k;
  const double one_plus_nugget = 1.0 + in.nugget;
  const double s2 = in.s * in.s;

  arma::vec lo(conformal ? n : 0), hi(conformal ? n : 0);
  // With n = 1000 a block holds 1048 points; for very large n it never falls below 64.
  const arma::uword block = std::max<arma::uword>(64, kBlockElements / std::max<arma::uword>(n, 1));

  for (arma::uword first = 0; first < m; first += block) {
    const arma::uword last = std::min(m, first + block) - 1;
    // n x block transpose of the block's rows of Kstar, in one allocation
    arma::mat Kt(n, last - first + 1);
    for (arma::uword j = 0; j < n; ++j) {
      const double* src = in.Kstar.colptr(j) + first;
      for (arma::uword c = 0; c < Kt.n_cols; ++c) Kt(j, c) = src[c];
    }
    // Solving L V = Kt and then U W = V gives W = R^-1 Kt without forming the inverse, so quad[c]
    // is k' R^-1 k for that point.
    const arma::mat V = arma::solve(arma::trimatl(L), Kt, arma::solve_opts::fast);
    const arma::mat W = arma::solve(arma::trimatu(U), V, arma::solve_opts::fast);
    arma::vec quad(Kt.n_cols);
    for (arma::uword c = 0; c < Kt.n_cols; ++c) quad[c] = arma::dot(Kt.col(c), W.col(c));
    arma::mat G;
    // G = R (y o W): the responses scale W first, then R multiplies.
    if (conformal) G = R * (W.each_col() % in.y);

    for (arma::uword c = 0; c < Kt.n_cols; ++c) {
      const arma::uword i = first + c;
      // Kstar is unscaled and the kernel enters quad twice, hence s squared.
      const double sigma2 = one_plus_nugget - quad[c] * s2;

      if (type == 1) {
        const double x = sigma2 / (in.den[i] * in.den[i]);
        const double sd = x > 0.0 ? std::sqrt(x) : 0.0;  // NaN gives 0 too
        const double h = sd * in.score_quantile;
        out.lower[i] = in.mean[i] - h;
        out.upper[i] = in.mean[i] + h;
        out.intervals[i].emplace_back(out.lower[i], out.upper[i]);
        continue;
      }

      const double* kc = Kt.colptr(c);
      const double* wc = W.colptr(c);
      const double* gc = G.colptr(c);
      const double den = in.den[i], num = in.num[i];
      for (arma::uword j = 0; j < n; ++j) {
        // den is a sum over training points, so subtracting this term leaves point j out.
        double denm = den - kc[j] * in.d[j];
        // Written as a negated comparison so that a NaN denominator also takes the floor.
        if (!(denm > kTolerance)) denm = kTolerance;
        // Dividing by the diagonal of R^-1 gives the leave-one-out value from the full solve, so R
        // is not factored again for each j.
        const double numm = num - (in.v[j] * wc[j]) / in.dInv[j];
        const double gm = gc[j] - (in.b[j] * wc[j]) / in.dInv[j];
        const double mu = (numm - in.d[j] * gm) / denm;
        const double inv = 1.0 / denm;
        double var = ((wc[j] * wc[j] * s2) / in.dInv[j] + sigma2) * (inv * inv);
        // Negative values become 0 before the root. A NaN passes this test and reaches lo and hi,
        // where the ordering puts it last.
        if (var < 0.0) var = 0.0;
        const double sd = std::sqrt(var);
        lo[j] = mu - sd * in.scores[j];
        hi[j] = mu + sd * in.scores[j];
      }

      if (type == 4) {
        out.lower[i] = kth_smallest(lo, k_low);
        out.upper[i] = kth_smallest(hi, k);
        out.intervals[i].emplace_back(out.lower[i], out.upper[i]);
        continue;
      }

      // The ends are sorted independently because interval_union needs both ascending; after this,
      // equal positions no longer belong to the same left-out point.
      arma::vec lo_sorted = lo, hi_sorted = hi;
      std::sort(lo_sorted.begin(), lo_sorted.end(), nan_last_less);
      std::sort(hi_sorted.begin(), hi_sorted.end(), nan_last_less);
      IntervalList P = interval_union(lo_sorted, hi_sorted, k);
      if (type == 3) {
        // With no surviving candidate the bounds stay NaN and the list stays empty.
        if (!P.empty()) {
          out.lower[i] = P.front().first;
          out.upper[i] = P.back().second;
          out.intervals[i].emplace_back(out.lower[i], out.upper[i]);
        }
      } else {
        // Type 2 may hold several pieces, so it fills only the list and leaves lower and upper
        // NaN.
        out.intervals[i].assign(P.begin(), P.end());
      }
    }
  }
  return out;
}

}  // namespace tpx
