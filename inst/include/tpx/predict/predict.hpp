// Prediction from a stored fit: means for new rows and, on request, intervals.
#ifndef TPX_PREDICT_PREDICT_HPP
#define TPX_PREDICT_PREDICT_HPP

#include <armadillo>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "../errors.hpp"
#include "../model/distances.hpp"
#include "../model/finite.hpp"
#include "../model/kernel.hpp"
#include "../model/prediction_cache.hpp"
#include "intervals.hpp"

namespace tpx {

// A fit object as stored. The optional elements (null when absent) are used
// when their sizes fit and rebuilt otherwise; nothing is copied.
struct StoredFit {
  int p;
  const arma::mat& X_train;
  const arma::vec& y_train;
  const arma::vec& w;
  double theta;
  double q;
  double nugget;
  const arma::vec* scores;    // needed for intervals only
  const arma::mat* Xw_train;
  const arma::mat* R;
  const arma::vec* d;
  const arma::vec* Rd;        // only its length is checked
  const arma::vec* dInv;
  const arma::vec* v;
  const arma::vec* b;
};

struct Prediction {
  arma::vec mean;
  arma::vec lower;                      // NaN where a type writes nothing
  arma::vec upper;
  std::vector<IntervalList> intervals;  // one list per new point
};

// The checks that come before the fit object is looked at.
inline void check_prediction_arguments(double alpha, int interval_type, double score_quantile) {
  if (!(alpha > 0.0 && alpha < 1.0)) throw ArgumentError("alpha must be in (0, 1)");
  if (static_cast<unsigned>(interval_type) > 4u) {
    throw ArgumentError("interval_type must be 0 or an integer in 1:4");
  }
  if (interval_type == 1 && !(is_finite(score_quantile) && score_quantile >= 0.0)) {
    throw ArgumentError("score_quantile must be finite and nonnegative for interval type 1");
  }
}

namespace detail {

// Everything prediction reads, checked, with missing pieces rebuilt; points
// either into the stored fit or into the rebuilt members.
struct ResolvedModel {
  arma::uword n = 0;
  double s = 0.0;  // theta^(2q)
  const arma::mat* Xw_train = nullptr;
  const arma::mat* R = nullptr;
  const arma::vec* d = nullptr;
  const arma::vec* dInv = nullptr;
  const arma::vec* v = nullptr;
  const arma::vec* b = nullptr;
  arma::mat Xw_rebuilt, R_rebuilt;
  arma::vec d_rebuilt;
  PredictionCache cache_rebuilt;

  ResolvedModel() = default;
  ResolvedModel(const ResolvedModel&) = delete;
  ResolvedModel& operator=(const ResolvedModel&) = delete;
};

inline bool has_length(const arma::vec* x, arma::uword n) { return x != nullptr && x->n_elem == n; }

inline void resolve_model(const StoredFit& f, const arma::mat& newdata, IntervalType type,
                          ResolvedModel& m) {
  const arma::uword n = f.X_train.n_rows;
  if (newdata.n_cols != f.X_train.n_cols) {
    throw ArgumentError("newdata must have the same number of columns as training data");
  }
  if (static_cast<arma::sword>(f.X_train.n_cols) != f.p) {
    throw ArgumentError("fit$p does not match training data columns");
  }
  if (!is_positive_finite(f.q)) throw ArgumentError("fit$q must be finite and positive");
  m.s = theta_scaling(f.theta, f.q);
  // Nothing can be predicted from an empty training set, and the weights
  // scale the columns one by one.
  if (n == 0) throw ArgumentError("fit$X_train must have at least one row");
  if (f.w.n_elem != f.X_train.n_cols) {
    throw ArgumentError("fit$w must have one weight per training data column");
  }
  if (type != IntervalType::None && !has_length(f.scores, n)) {
    throw ArgumentError("scores length mismatch in fit object");
  }
  m.n = n;

  if (f.Xw_train != nullptr && f.Xw_train->n_rows == n && f.Xw_train->n_cols == f.X_train.n_cols) {
    m.Xw_train = f.Xw_train;
  } else {
    m.Xw_rebuilt = weighted_inputs(f.X_train, f.w);
    m.Xw_train = &m.Xw_rebuilt;
  }
  if (f.R != nullptr && f.R->n_rows == n && f.R->n_cols == n) {
    m.R = f.R;
  } else {
    m.R_rebuilt = kernel_from_dist2(pairwise_dist2(*m.Xw_train), f.theta, f.q);
    m.R_rebuilt.diag() += f.nugget;
    m.R = &m.R_rebuilt;
  }
  if (has_length(f.d, n)) {
    m.d = f.d;
  } else {
    m.d_rebuilt = m.s * base_d_vector(*m.R);
    m.d = &m.d_rebuilt;
  }
  if (has_length(f.Rd, n) && has_length(f.dInv, n) && has_length(f.v, n) && has_length(f.b, n)) {
    m.dInv = f.dInv;
    m.v = f.v;
    m.b = f.b;
  } else {
    m.cache_rebuilt = build_prediction_cache(f.y_train, *m.R, *m.d);
    m.dInv = &m.cache_rebuilt.dInv;
    m.v = &m.cache_rebuilt.v;
    m.b = &m.cache_rebuilt.b;
  }
}

// New points are processed in column blocks of about this many doubles per
// n x block matrix, so the working set does not grow with m.
constexpr arma::uword kBlockElements = arma::uword(1) << 20;

}  // namespace detail

// The leave-one-out downdates at one new point: for each training row j, the
// mean and standard deviation of the model without row j, widened by row j's
// score, from the full factorisation only. kc: the point's kernel column,
// wc = R^-1 kc, gc = R (y o wc).
inline void loo_candidates(const arma::vec& d, const arma::vec& v, const arma::vec& b,
                           const arma::vec& dInv, const arma::vec& scores, const double* kc,
                           const double* wc, const double* gc, double den, double num,
                           double sigma2, double s2, arma::vec& lo, arma::vec& hi) {
  const double tol = detail::kIntervalTolerance;
  for (arma::uword j = 0; j < d.n_elem; ++j) {
    double denm = den - kc[j] * d[j];
    if (!(denm > tol)) denm = tol;
    const double numm = num - (v[j] * wc[j]) / dInv[j];
    const double gm = gc[j] - (b[j] * wc[j]) / dInv[j];
    const double mu = (numm - d[j] * gm) / denm;
    const double inv = 1.0 / denm;
    double var = ((wc[j] * wc[j] * s2) / dInv[j] + sigma2) * (inv * inv);
    if (var < 0.0) var = 0.0;
    const double sd = std::sqrt(var);
    lo[j] = mu - sd * scores[j];
    hi[j] = mu + sd * scores[j];
  }
}

inline Prediction predict(const StoredFit& f, const arma::mat& newdata, double alpha,
                          int interval_type, double score_quantile) {
  check_prediction_arguments(alpha, interval_type, score_quantile);
  const IntervalType type = static_cast<IntervalType>(interval_type);
  detail::ResolvedModel m;
  detail::resolve_model(f, newdata, type, m);
  const arma::uword n = m.n, rows = newdata.n_rows;
  const arma::mat& R = *m.R;
  const arma::vec &d = *m.d, &v = *m.v;

  // Unscaled kernel (theta^2 + D)^(-q) between new and training rows, in place.
  arma::mat Kstar = cross_dist2(weighted_inputs(newdata, f.w), *m.Xw_train);
  const double theta2 = f.theta * f.theta, q = f.q;
  Kstar.transform([theta2, q](double x) { return std::pow(x + theta2, -q); });

  Prediction out;
  const arma::vec den = Kstar * d;
  const arma::vec num = Kstar * v;
  out.mean = num / den;
  if (type == IntervalType::None) return out;

  const bool conformal = type != IntervalType::Band;
  const arma::mat U = upper_cholesky(R);
  const arma::mat L = U.t();
  out.lower.set_size(rows);
  out.upper.set_size(rows);
  out.lower.fill(std::numeric_limits<double>::quiet_NaN());
  out.upper.fill(std::numeric_limits<double>::quiet_NaN());
  // Every per-point list is allocated here, before the large block
  // matrices come and go, so they cannot fragment the heap between blocks.
  out.intervals.resize(rows);
  for (IntervalList& list : out.intervals) list.reserve(1);

  const std::uint64_t k = conformal_rank(static_cast<std::uint32_t>(n), alpha);
  const double one_plus_nugget = 1.0 + f.nugget;
  const double s2 = m.s * m.s;
  arma::vec lo(conformal ? n : 0), hi(conformal ? n : 0);
  const arma::uword block =
      std::max<arma::uword>(64, detail::kBlockElements / std::max<arma::uword>(n, 1));

  for (arma::uword first = 0; first < rows; first += block) {
    const arma::uword last = std::min(rows, first + block) - 1;
    // n x block transpose of the block's rows of Kstar, in one allocation
    arma::mat Kt(n, last - first + 1);
    for (arma::uword j = 0; j < n; ++j) {
      const double* src = Kstar.colptr(j) + first;
      for (arma::uword c = 0; c < Kt.n_cols; ++c) Kt(j, c) = src[c];
    }
    const arma::mat V = arma::solve(arma::trimatl(L), Kt, arma::solve_opts::fast);
    const arma::mat W = arma::solve(arma::trimatu(U), V, arma::solve_opts::fast);
    arma::vec quad(Kt.n_cols);
    for (arma::uword c = 0; c < Kt.n_cols; ++c) quad[c] = arma::dot(Kt.col(c), W.col(c));
    arma::mat G;
    // G = R (y o W): the responses scale W first, then R multiplies.
    if (conformal) G = R * (W.each_col() % f.y_train);

    for (arma::uword c = 0; c < Kt.n_cols; ++c) {
      const arma::uword i = first + c;
      const double sigma2 = one_plus_nugget - quad[c] * s2;
      IntervalList& list = out.intervals[i];
      if (type == IntervalType::Band) {
        const auto band = band_interval(out.mean[i], sigma2, den[i], score_quantile);
        out.lower[i] = band.first;
        out.upper[i] = band.second;
        list.push_back(band);
        continue;
      }
      loo_candidates(d, v, *m.b, *m.dInv, *f.scores, Kt.colptr(c), W.colptr(c), G.colptr(c),
                     den[i], num[i], sigma2, s2, lo, hi);
      if (type == IntervalType::Union) {
        const IntervalList P = union_intervals(lo, hi, k);
        list.assign(P.begin(), P.end());
        continue;
      }
      if (type == IntervalType::Hull) {
        const IntervalList P = hull_interval(lo, hi, k);
        if (P.empty()) continue;
        out.lower[i] = P.front().first;
        out.upper[i] = P.front().second;
      } else {
        const auto ends = jackknife_interval(lo, hi, k);
        out.lower[i] = ends.first;
        out.upper[i] = ends.second;
      }
      list.emplace_back(out.lower[i], out.upper[i]);
    }
  }
  return out;
}

}  // namespace tpx

#endif
