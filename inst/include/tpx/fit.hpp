// Fitting: checks and defaults, the initial weights, the main search, the
// final statistics. The result holds everything a fit object stores.
#ifndef TPX_FIT_HPP
#define TPX_FIT_HPP

#include <algorithm>
#include "third_party.hpp"
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "checks.hpp"
#include "errors.hpp"
#include "memory.hpp"
#include "initial/lengthscale.hpp"
#include "initial/neighbour_scale.hpp"
#include "model/geometry.hpp"
#include "finite.hpp"
#include "model/groups.hpp"
#include "model/statistics.hpp"
#include "search/bounds.hpp"
#include "search/minimiser.hpp"
#include "search/search.hpp"

namespace tpx {

// NaN in a double means "not given".
struct FitSettings {
  double theta = NAN;
  bool theta_fit = true;
  bool noise = true;
  double nugget = NAN;
  double q = NAN;
  ThetaBoundArgs theta_bound{NAN, NAN};
  SearchControl control;
  // Bytes the fit may use; a fit whose estimated peak exceeds it is refused
  // before anything large is allocated.
  double memory_available = HUGE_VAL;
  // n x n matrices alive at the peak of the caller's whole fit: 1 for this
  // call alone, 2 when the caller keeps the fit's matrix while it scores the
  // rows again at other hyperparameters.
  int peak_matrices = 1;
  // false: the result holds no n x n matrix (prediction rebuilds it).
  bool keep_matrix = true;
  // true: the result also holds the final statistics' Cholesky factor of the
  // kernel matrix, for intervals at new rows (one n x n matrix more).
  bool keep_factor = false;
  // Where the kept matrix goes: n^2 doubles of the caller's (the fit
  // object's), asked for only once the search's buffers are gone, so that no
  // copy is made; empty for the result's own.
  std::function<double*(arma::uword n)> matrix_memory;
  linalg::Options linalg{};  // path and threads of the dense linear algebra
  // Hyperparameters of a fit on overlapping rows: when given, the search
  // starts there instead of from the initial estimate and the grid.
  bool warm = false;
  Hyperparameters warm_start;
  // When the statistics fail at the hyperparameters a start carried over
  // (from a subsample, say): move to ones that work instead of failing the
  // fit. The search raises the length scale from the start; the final
  // statistics, when they still fail, double the length scale up to the top
  // of its interval, then raise the nugget tenfold up to 10, until they are
  // finite and lose at most a millionth to cancellation (see
  // ModelStatistics::cancellation).
  bool fallback = false;
  // Columns that share one weight, numbered from 0 (see ParameterLayout);
  // empty: a weight per column.
  arma::uvec weight_groups;
};

// Everything a fit object stores.
struct FitResult {
  Hyperparameters hyper;
  double q = 0.0;
  bool noise = false;
  // At the final hyperparameters; stats.R is empty when the matrix went to
  // the caller's memory or is not kept.
  ModelStatistics stats;
  // R's upper Cholesky factor in the upper triangle (FitSettings::keep_factor),
  // otherwise empty.
  arma::mat factor;
  arma::mat Xw_train;     // X_train with column j scaled by sqrt(w_j)
  arma::mat X_train;
  arma::vec y_train;
  int p = 0;
  std::size_t evaluations = 0;  // of the main objective; diagnostics only
  StopReason stop_reason = StopReason::Converged;  // of the main search
  std::size_t grid_evaluations = 0;  // of `evaluations`, before the minimiser
  double search_value = NAN;         // the main objective at the result
  double earlier_best = NAN;         // see SearchResult
  // After a fallback: the searched hyperparameters whose statistics failed
  // (hyper holds the ones used) and why; NaN and empty otherwise. The search
  // on its own may also have moved away from a failing start.
  double fallback_theta = NAN;
  double fallback_nugget = NAN;
  std::string fallback_reason;
  double start_theta_failed = NAN;  // see SearchResult
};

namespace detail {

inline void check_fit_settings(const FitSettings& s) {
  const ThetaBoundArgs& tb = s.theta_bound;
  if (is_missing(tb.lower) != is_missing(tb.upper)) {
    throw ArgumentError("theta_bound must provide both lower and upper bounds");
  }
  if (tb.given()) {
    if (!is_positive_finite(tb.lower) || !is_positive_finite(tb.upper)) {
      throw ArgumentError("theta_bound values must be finite and positive");
    }
    if (tb.lower > tb.upper) throw ArgumentError("theta_bound lower bound must be <= upper bound");
  }
  if (s.warm) {
    const Hyperparameters& h = s.warm_start;
    bool ok = is_positive_finite(h.theta) && is_positive_finite(h.nugget) && all_finite(h.w) &&
              h.w.min() >= 0.0 && h.w.max() > 0.0;
    if (!ok) throw ArgumentError("start must have a positive theta and nugget and weights >= 0");
  }
  if (s.weight_groups.n_elem) {
    const arma::uvec& g = s.weight_groups;
    const arma::uvec used = arma::unique(g);
    if (used.n_elem != g.max() + 1) {
      throw ArgumentError("weight groups must be numbered from 0 without gaps");
    }
  }
  if (!is_missing(s.nugget)) {
    if (!(s.nugget >= 0.0 && is_finite(s.nugget))) {
      throw ArgumentError("nugget must be finite and nonnegative when provided");
    }
    if (s.noise && !(s.nugget > 0.0)) throw ArgumentError("nugget must be positive when noise is TRUE");
    if (s.noise && s.nugget > 1.0) throw ArgumentError("nugget must be <= 1 when noise is TRUE");
  }
}

// Runs `step`; any failure but an interrupt or exhausted memory becomes an E
// whose message starts with `label`.
template <class E, class Step>
auto labelled(const char* label, Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const Interrupted&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw E(std::string(label) + e.what());
  }
}

// The kernel is scaled by theta^(2q) and the leave-one-out variance divides
// by its square, so a searched length scale must stay below
// max^(1 / (4q)), a little less. The search interval is cut there; when
// even its lower end (by default the spacing of the rows) lies above, the
// inputs are too far apart for this q.
inline LogThetaBounds usable_theta_bounds(LogThetaBounds b, double q) {
  const double top = (std::log(std::numeric_limits<double>::max()) - 0.01) / (4.0 * q);
  if (b.lower > top) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "the inputs are too far apart for the kernel shape q = %g: its scale "
                  "theta^(2q) overflows for every length scale searched (from %.3g; theta "
                  "may be at most %.3g); rescale the inputs or give a smaller q",
                  q, std::exp(b.lower), std::exp(top));
    throw ArgumentError(text);
  }
  b.upper = std::min(b.upper, top);
  b.start = std::min(b.start, top);
  return b;
}

// Logits whose softmax gives w, centred in the search's box; weights more
// than the box apart (a zero one) sit at its lower edge.
// With groups, a group's logit is its first column's (its columns share a
// weight when the start comes from such a fit).
inline arma::vec warm_logits(const arma::vec& w, int p, const arma::uvec& group) {
  if (static_cast<int>(w.n_elem) != p) {
    throw ArgumentError("start must have one weight per column of X");
  }
  const double top = std::log(w.max());
  const arma::uword k = ParameterLayout{p, false, 0.0, group}.logits();
  arma::vec u(k);
  std::vector<bool> set(k, false);
  for (arma::uword j = 0; j < w.n_elem; ++j) {
    const arma::uword g = group.n_elem ? group[j] : j;
    if (set[g]) continue;
    set[g] = true;
    u[g] = std::max(w[j] > 0.0 ? std::log(w[j]) : -HUGE_VAL, top - 2.0 * kLogitLimit);
  }
  return u - 0.5 * (u.max() + u.min());
}

// The unit the search measures the response in: its standard deviation
// (its largest magnitude where that overflows; 1 for a constant response).
// The leave-one-out error then means the same to the minimisers' steps and
// tolerances, and to the failure value, whatever the response's units, so
// that a response multiplied by a constant gets the same hyperparameters.
inline double response_unit(const arma::vec& y) {
  const double sd = y.n_elem > 1 ? arma::stddev(y) : 0.0;
  if (is_positive_finite(sd)) return sd;
  const double top = arma::abs(y).max();
  return is_positive_finite(top) ? top : 1.0;
}

// Each column rounded to a grid of 2^-26 of its largest magnitude (a little
// finer than single precision). Data multiplied by a constant and scaled
// back differ from the original in their last bits, and a search that ends
// at its evaluation cap on a flat objective turns such differences into
// different hyperparameters; rounded, both are the same numbers.
inline arma::mat search_grid(const arma::mat& A) {
  arma::mat out = A;
  for (arma::uword j = 0; j < out.n_cols; ++j) {
    const double top = arma::abs(out.col(j)).max();
    if (!is_positive_finite(top)) continue;
    const int e = std::ilogb(top) - 26;
    for (double& v : out.col(j)) v = std::ldexp(std::nearbyint(std::ldexp(v, -e)), e);
  }
  return out;
}

}  // namespace detail

inline FitResult fit_model(const arma::mat& X, const arma::vec& y, const FitSettings& s,
                           Minimiser& minimiser, const EvaluationHook& hook = EvaluationHook(),
                           const ProgressHook& progress = ProgressHook()) {
  const int p = static_cast<int>(X.n_cols);
  check_training_data(X, y);
  check_theta(s.theta, s.theta_fit);
  if (s.weight_groups.n_elem && static_cast<int>(s.weight_groups.n_elem) != p) {
    throw ArgumentError("weight groups must give one group per column of X");
  }
  detail::check_fit_settings(s);
  check_fit_memory(X.n_rows, X.n_cols, s.peak_matrices, s.memory_available);

  const double q = resolve_q(p, s.noise, s.q);
  // Found once: every evaluation leaves tied rows out together, and the
  // neighbour-based steps see each group once.
  const TieGroups groups = find_tie_groups(X);
  // The search runs on the response in its own unit and, with noise, on
  // the data rounded to the search's grid; the final statistics, and so
  // everything the fit keeps, on X and y as given. Without noise the
  // leave-one-out errors can lie below the grid, so the data stay exact.
  const double unit = detail::response_unit(y);
  const double unit2 = unit * unit;
  const arma::mat X_search = s.noise ? detail::search_grid(X) : X;
  const arma::vec y_unit = s.noise ? arma::vec(detail::search_grid(y / unit)) : arma::vec(y / unit);
  const DistinctRows nb = neighbour_view(X_search, y_unit, groups);
  const DataScales scales = data_scales(nb.X, !is_missing(s.theta), s.noise, hook);
  LogThetaBounds bounds = logtheta_bounds(s.theta_fit, s.theta, scales.knn_scale,
                                          scales.range_scale, p, s.noise, s.theta_bound);
  if (s.theta_fit) bounds = detail::usable_theta_bounds(bounds, q);

  const bool estimate_nugget = is_missing(s.nugget) && s.noise;
  const double fixed_nugget = !is_missing(s.nugget) ? s.nugget : (s.noise ? 0.0 : 1e-8);

  arma::vec logits;
  WarmStart warm;
  if (s.warm) {
    logits = detail::warm_logits(s.warm_start.w, p, s.weight_groups);
    warm = WarmStart{true, std::log(s.warm_start.theta), std::log(s.warm_start.nugget)};
  } else {
    const arma::vec par = initial_parameters(nb.X, nb.y, bounds, q, s.noise, minimiser, hook,
                                             s.weight_groups);
    logits = par.subvec(1, par.n_elem - 1);
  }
  const SearchProblem sp{X_search, y_unit, q, s.noise, s.theta_fit, estimate_nugget, fixed_nugget, bounds,
                         logits, &groups, s.control, s.linalg, warm, s.fallback,
                         s.weight_groups};
  const SearchResult found = detail::labelled<OptimisationError>("Main optimization failed: ", [&] {
    if (!progress) return search_hyperparameters(sp, minimiser, hook, progress);
    // reported in the response's units, as the fit's own error is
    const ProgressHook in_units = [&progress, unit2](const SearchProgress& at) {
      progress(SearchProgress{at.evaluations, at.cap, at.value * unit2, at.best * unit2});
    };
    return search_hyperparameters(sp, minimiser, hook, in_units);
  });
  Hyperparameters h = found.hyper;

  FitResult f;
  // Its factorisation also gives the vectors prediction needs.
  double* memory = s.keep_matrix && s.matrix_memory ? s.matrix_memory(X.n_rows) : nullptr;
  const auto final_statistics = [&] {
    return detail::labelled<NumericalError>("Failed to compute final TPX statistics: ", [&] {
      return compute_model_statistics(X, y, q, h, s.linalg, &groups, hook, memory,
                                      s.keep_factor ? &f.factor : nullptr, s.keep_matrix);
    });
  };
  try {
    f.stats = final_statistics();
  } catch (const NumericalError& e) {
    if (!s.fallback) throw;
    const Hyperparameters searched = h;
    const auto works = [&] {
      try {
        f.stats = final_statistics();
        return accurate(f.stats);
      } catch (const NumericalError&) {
        return false;
      }
    };
    bool done = false;
    const double theta_top = s.theta_fit ? std::exp(bounds.upper) : searched.theta;
    while (!done && h.theta < theta_top) {
      h.theta = std::min(2.0 * h.theta, theta_top);
      done = works();
    }
    if (!done) h.theta = searched.theta;
    for (double nugget = std::max(searched.nugget, 1e-6) * 10.0; !done && nugget <= 10.0;
         nugget *= 10.0) {
      h.nugget = nugget;
      done = works();
    }
    if (!done) throw;
    f.fallback_theta = searched.theta;
    f.fallback_nugget = searched.nugget;
    f.fallback_reason = e.what();
  }
  if (!s.keep_matrix) f.stats.R.reset();
  f.hyper = h;
  f.q = q;
  f.noise = s.noise;
  f.Xw_train = weighted_inputs(X, h.w);
  f.X_train = X;
  f.y_train = y;
  f.p = p;
  f.evaluations = found.evaluations;
  f.stop_reason = found.reason;
  f.grid_evaluations = found.grid_evaluations;
  f.search_value = found.value * unit2;
  f.earlier_best = found.earlier_best * unit2;
  f.start_theta_failed = found.start_theta_failed;
  return f;
}

}  // namespace tpx

#endif
