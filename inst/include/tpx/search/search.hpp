// The main search: a coarse grid over the length scale and the nugget with the
// weights fixed, then one bounded derivative-free run over all parameters.
#ifndef TPX_SEARCH_SEARCH_HPP
#define TPX_SEARCH_SEARCH_HPP

#include "../third_party.hpp"
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "../model/geometry.hpp"
#include "bounds.hpp"
#include "minimiser.hpp"
#include "objective.hpp"
#include "parameters.hpp"

namespace tpx {

// How long and how finely the main search looks. Grid sizes are points per
// axis: the two-axis grid (length scale and nugget) and the one-axis grid.
struct SearchControl {
  int maxeval = 100;  // of the minimiser, after the grid
  int grid_2d = 5;
  int grid_1d = 10;
  double xtol_rel = 1e-4;
};

// A start near the answer (a fit of overlapping rows): the search skips its
// grid and the minimiser starts here. Values are on the search's log scale.
struct WarmStart {
  bool given = false;
  double logtheta = 0.0;
  double lognugget = 0.0;
};

// Reported after every evaluation of the main search.
struct SearchProgress {
  std::size_t evaluations;  // so far, grid included
  std::size_t cap;          // grid points + the minimiser's budget
  double value;             // of this evaluation
  double best;              // lowest so far (infinity before any finite one)
};
using ProgressHook = std::function<void(const SearchProgress&)>;

struct SearchProblem {
  const arma::mat& X;
  const arma::vec& y;
  double q;
  bool noise;
  bool theta_fit;
  bool estimate_nugget;
  double nugget;         // used when the nugget is not searched
  LogThetaBounds bounds;
  arma::vec logits;      // start of the weights, from the initial estimate
  const TieGroups* groups = nullptr;  // X's tied rows, left out together
  SearchControl control;
  linalg::Options linalg{};  // path and threads of the dense linear algebra
  WarmStart warm{};          // when given, replaces the grid
  // With a start: when every evaluation of the minimiser fails, raise the
  // length scale from the start until one succeeds and search again there.
  bool fallback = false;
  arma::uvec group = arma::uvec();  // columns sharing a weight, see ParameterLayout
};

struct SearchResult {
  Hyperparameters hyper;
  std::vector<double> x;   // the final search vector
  std::size_t evaluations; // of the objective, grid and minimiser together
  StopReason reason;       // why the minimiser stopped
  double value;            // objective at x
  std::size_t grid_evaluations;  // of `evaluations`, before the minimiser
  // Lowest objective after half of the minimiser's evaluations: against
  // `value`, how much the second half still improved, which tells a search
  // cut short by its cap from one that had settled.
  double earlier_best;
  // The length scale of the start when the search had to move away from it
  // (every evaluation near it failed); NaN otherwise.
  double start_theta_failed = std::numeric_limits<double>::quiet_NaN();
};

// Grid points the search evaluates before the minimiser starts.
inline std::size_t grid_points(const SearchProblem& sp) {
  if (sp.warm.given) return 0;
  const std::size_t g2 = static_cast<std::size_t>(sp.control.grid_2d);
  const std::size_t g1 = static_cast<std::size_t>(sp.control.grid_1d);
  if (sp.theta_fit && sp.estimate_nugget) return g2 * g2;
  return sp.theta_fit || sp.estimate_nugget ? g1 : 0;
}

namespace detail {

// min(hi, max(lo, v)); a NaN v passes through unchanged.
inline double clamp(double v, double lo, double hi) {
  if (lo > v) v = lo;
  if (v > hi) v = hi;
  return v;
}

struct GridStart {
  double logtheta;
  double lognugget;
};

// Counts the evaluations of one search and reports each one. Keeps the
// improvements of the best value (few, and a vector reserved for them), not
// one entry per evaluation.
class Tally {
 public:
  Tally(std::size_t cap, const EvaluationHook& hook, const ProgressHook& progress)
      : cap_(cap), hook_(hook), progress_(progress) {
    improvements_.reserve(64);
  }
  // Before an evaluation: the place to stop.
  void before() const {
    if (hook_) hook_();
  }
  void after(double value) {
    ++evaluations_;
    if (value < best_) {
      best_ = value;
      improvements_.push_back({evaluations_, best_});
    }
    if (progress_) progress_(SearchProgress{evaluations_, cap_, value, best_});
  }
  std::size_t evaluations() const { return evaluations_; }
  // Lowest value after the first `k` evaluations (infinity for none).
  double best_after(std::size_t k) const {
    double best = std::numeric_limits<double>::infinity();
    for (const Improvement& i : improvements_) {
      if (i.evaluation > k) break;
      best = i.value;
    }
    return best;
  }

 private:
  struct Improvement {
    std::size_t evaluation;  // 1-based count at which `value` became the best
    double value;
  };
  std::size_t cap_;
  const EvaluationHook& hook_;
  const ProgressHook& progress_;
  std::size_t evaluations_ = 0;
  double best_ = std::numeric_limits<double>::infinity();
  std::vector<Improvement> improvements_;
};

// Best grid point over log theta and/or the log nugget with the logits fixed;
// the given starts when no point scores below infinity.
inline GridStart grid_search(const SearchProblem& sp, const ObjectiveContext& ctx, Tally& tally) {
  GridStart best_start{sp.bounds.start, kLogNuggetStart};
  double best = std::numeric_limits<double>::infinity();
  // Strictly smaller only: the first of equal values wins and NaN never does.
  auto consider = [&](double lt, double ln, bool replaces_theta, bool replaces_nugget) {
    tally.before();
    const arma::vec x = ctx.layout.encode(lt, ln, sp.logits);
    const double f = main_objective(x.memptr(), ctx);
    tally.after(f);
    if (f < best) {
      best = f;
      if (replaces_theta) best_start.logtheta = lt;
      if (replaces_nugget) best_start.lognugget = ln;
    }
  };

  const LogThetaBounds& b = sp.bounds;
  const int g2 = sp.control.grid_2d, g1 = sp.control.grid_1d;
  if (sp.theta_fit && sp.estimate_nugget) {
    const std::vector<double> lts = midpoint_grid(b.lower, b.upper, g2);
    const std::vector<double> lns = midpoint_grid(kLogNuggetLower, kLogNuggetUpper, g2);
    for (double lt : lts) {
      for (double ln : lns) consider(lt, ln, true, true);
    }
  } else if (sp.theta_fit) {
    for (double lt : midpoint_grid(b.lower, b.upper, g1)) consider(lt, 0.0, true, false);
  } else if (sp.estimate_nugget) {
    // With the length scale fixed, bounds.start is ln theta.
    for (double ln : midpoint_grid(kLogNuggetLower, kLogNuggetUpper, g1)) {
      consider(b.start, ln, false, true);
    }
  }
  return best_start;
}

}  // namespace detail

// Grid, then the minimiser from the best grid point. Throws OptimisationError
// when the minimiser fails; a failed evaluation only scores badly.
// `hook` runs before each evaluation and may throw to abandon the search;
// `progress` runs after each one.
inline SearchResult search_hyperparameters(const SearchProblem& sp, Minimiser& minimiser,
                                           const EvaluationHook& hook = EvaluationHook(),
                                           const ProgressHook& progress = ProgressHook()) {
  const int p = static_cast<int>(sp.X.n_cols);
  const ParameterLayout layout{p, sp.estimate_nugget, sp.nugget, sp.group};
  if (hook) hook();
  // sized for the distinct inputs when tied rows are pooled
  StatisticsWorkspace work(statistics_rows(sp.groups, sp.X.n_rows), sp.linalg);
  const ObjectiveContext ctx{sp.X, sp.y, sp.q, sp.noise, layout, sp.groups, hook,
                             &work};

  detail::Tally tally(grid_points(sp) + static_cast<std::size_t>(sp.control.maxeval), hook,
                      progress);
  detail::GridStart start{sp.bounds.start, kLogNuggetStart};
  if (!sp.warm.given) {
    start = detail::grid_search(sp, ctx, tally);
  } else {
    if (sp.theta_fit) start.logtheta = sp.warm.logtheta;
    start.lognugget = sp.warm.lognugget;
  }
  const std::size_t grid_done = tally.evaluations();
  const double lognugget_start = sp.estimate_nugget ? start.lognugget : kLogNuggetStart;

  const arma::uword n_par = layout.size(), o = layout.logit_offset();
  std::vector<double> x(n_par), lower(n_par), upper(n_par);
  const double inf = std::numeric_limits<double>::infinity();
  const LogThetaBounds& b = sp.bounds;
  if (sp.theta_fit) {
    lower[0] = b.lower;
    upper[0] = b.upper;
    x[0] = detail::clamp(start.logtheta, b.lower, b.upper);
  } else {
    lower[0] = upper[0] = x[0] = start.logtheta;
  }
  if (sp.estimate_nugget) {
    lower[1] = kLogNuggetLower;
    upper[1] = kLogNuggetUpper;
    x[1] = detail::clamp(lognugget_start, kLogNuggetLower, kLogNuggetUpper);
  }
  for (arma::uword j = 0; j < layout.logits(); ++j) {
    const double s = detail::clamp(sp.logits[j], -kLogitLimit, kLogitLimit);
    lower[o + j] = detail::clamp(s - kLogitLimit, -kLogitLimit, inf);
    upper[o + j] = detail::clamp(s + kLogitLimit, -inf, kLogitLimit);
    x[o + j] = s;
  }
  // Minimisers may misbehave on a non-finite bound or start (NLopt's BOBYQA
  // writes past x), so those never reach one.
  for (arma::uword i = 0; i < n_par; ++i) {
    if (!is_finite(x[i]) || !is_finite(lower[i]) || !is_finite(upper[i])) {
      throw OptimisationError("inner optimization: start and bounds must be finite");
    }
  }

  // A budget of none keeps the start: on large data the final statistics
  // at the subsample's hyperparameters are then the only evaluation on all
  // rows (a minimiser's first evaluation is its start, so one costs the same
  // evaluation twice).
  if (sp.control.maxeval == 0) {
    if (!sp.warm.given) throw ArgumentError("maxeval must be at least 1 without a start");
    const double none = std::numeric_limits<double>::quiet_NaN();
    return SearchResult{layout.decode(x.data()), x, tally.evaluations(), StopReason::MaxEvaluations,
                        none, grid_done, none};
  }

  const Objective objective = [&ctx, &tally](const double* point, double*) {
    tally.before();
    const double f = main_objective(point, ctx);
    tally.after(f);
    return f;
  };
  MinimiserResult r = minimiser.minimise(Method::DerivativeFree, objective, x, lower, upper,
                                         sp.control.xtol_rel, sp.control.maxeval);
  check_minimiser_result(r, "inner optimization", false);
  // A start carried over from a subsample can fail on rows the subsample did
  // not hold: at its length scale a row far from all others keeps no kernel
  // weight outside itself, and no step of the minimiser gets far enough. The
  // length scale doubles from the start until an evaluation succeeds, and the
  // minimiser runs again from there.
  double start_theta_failed = std::numeric_limits<double>::quiet_NaN();
  if (sp.fallback && sp.warm.given && sp.theta_fit && !(r.value < kFailedEvaluation)) {
    std::vector<double> y = x;
    double f = kFailedEvaluation;
    // the workspace holds the statistics of the last evaluation
    const auto usable = [&] { return f < kFailedEvaluation && accurate(work.S); };
    while (!usable() && y[0] < upper[0]) {
      y[0] = std::min(y[0] + std::log(2.0), upper[0]);
      f = objective(y.data(), nullptr);
    }
    if (usable()) {
      start_theta_failed = std::exp(x[0]);
      r = minimiser.minimise(Method::DerivativeFree, objective, y, lower, upper,
                             sp.control.xtol_rel, sp.control.maxeval);
      check_minimiser_result(r, "inner optimization", false);
      if (!(r.value <= f)) {  // the minimiser reports its best; keep the working point otherwise
        r.x = y;
        r.value = f;
      }
    }
  }

  const std::size_t minimiser_done = tally.evaluations() - grid_done;
  const double earlier = tally.best_after(grid_done + minimiser_done / 2);
  SearchResult out{layout.decode(r.x.data()), std::move(r.x), tally.evaluations(), r.reason,
                   r.value, grid_done, earlier, start_theta_failed};
  return out;
}

}  // namespace tpx

#endif
