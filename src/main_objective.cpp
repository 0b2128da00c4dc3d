/*
 * Turns a parameter vector on log and logit scales into one number to minimise, and tries coarse
 * grid points to choose a start. grid_search goes through evaluate_point, which assembles the
 * vector, and main_objective, which counts the call and contains failures, down to evaluate.
 * evaluate_point and evaluate must agree on the vector's layout.
 */
#include "main_objective.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "neighbours.h"
#include "nlopt_binding.h"
#include "statistics.h"

namespace tpx {

namespace {

// With p = 3 and the nugget searched, o = 2 and the logits are x[2] to x[4]; with the nugget
// fixed, o = 1 and they are x[1] to x[3].
double evaluate(const arma::vec& x, const ObjectiveContext& ctx) {
  const double theta = std::exp(x[0]);
  const arma::uword o = ctx.estimate_nugget ? 2 : 1;
  const double nugget = ctx.estimate_nugget ? std::exp(x[1]) : ctx.nugget;
  const arma::vec w = softmax_weights(x.subvec(o, o + ctx.p - 1));

  const ModelStatistics S = compute_model_statistics(ctx.X, ctx.y, ctx.q, theta, nugget, w, ctx.cache);
  double f = S.loo_mse;
  if (!ctx.noise) {
    // Interpolation: R v should give back y o Rd; penalise inaccurate solves,
    // which a near-singular kernel matrix produces.
    const arma::vec r = (S.R * S.v) / S.Rd;
    const double e = arma::mean(arma::square(ctx.y - r));
    // With var(y) = 4, a mean squared mismatch of 1e-6 adds 4 to the score. A constant y has
    // variance 0 and so gets no penalty.
    f = f + (arma::var(ctx.y) * 1e6) * e;
  }
  return f;
}

}  // namespace

double main_objective(const arma::vec& x, const ObjectiveContext& ctx) {
  ++ctx.evaluations;
  try {
    return evaluate(x, ctx);
  } catch (...) {
    return kFailedEvaluation;
  }
}

double evaluate_point(const ObjectiveContext& ctx, const arma::vec& w0,
                      double logtheta, double lognugget) {
  const arma::uword o = ctx.estimate_nugget ? 2 : 1;
  arma::vec x(o + w0.n_elem);
  x[0] = logtheta;
  if (ctx.estimate_nugget) x[1] = lognugget;
  // Without logits the end index o - 1 would precede the start o, which subvec rejects.
  if (w0.n_elem > 0) x.subvec(o, x.n_elem - 1) = w0;
  return main_objective(x, ctx);
}

GridStart grid_search(const ObjectiveContext& ctx, const arma::vec& w0, bool theta_fit,
                      const LogThetaBounds& bounds) {
  GridStart best_start{bounds.start, kLogNuggetStart};
  double best = std::numeric_limits<double>::infinity();
  // Strictly smaller only: the first of equal values wins and NaN never does.
  auto consider = [&](double lt, double ln, bool replaces_theta, bool replaces_nugget) {
    const double f = evaluate_point(ctx, w0, lt, ln);
    // best starts at infinity, so a failed first point, scored 1e20, is still taken until a lower
    // score comes.
    if (f < best) {
      best = f;
      if (replaces_theta) best_start.logtheta = lt;
      if (replaces_nugget) best_start.lognugget = ln;
    }
  };

  if (theta_fit && ctx.estimate_nugget) {
    const std::vector<double> lts = midpoint_grid(bounds.lower, bounds.upper, 5);
    const std::vector<double> lns = midpoint_grid(kLogNuggetLower, kLogNuggetUpper, 5);
    for (double lt : lts) {
      for (double ln : lns) consider(lt, ln, true, true);
    }
  } else if (theta_fit) {
    // The 0.0 is a filler: evaluate_point drops it when the nugget is not searched.
    for (double lt : midpoint_grid(bounds.lower, bounds.upper, 10)) consider(lt, 0.0, true, false);
  } else if (ctx.estimate_nugget) {
    // With the length scale fixed, bounds.start is ln theta.
    for (double ln : midpoint_grid(kLogNuggetLower, kLogNuggetUpper, 10)) {
      consider(bounds.start, ln, false, true);
    }
  }
  return best_start;
}

}  // namespace tpx
