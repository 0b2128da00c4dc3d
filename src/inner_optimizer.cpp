/*
 * Minimises main_objective with BOBYQA over one vector: the theta coordinate, the log nugget when
 * it is estimated, then p logits. The constructor sets up the NLopt handle, objective and stopping
 * rules once; each inner_optimize call then sets the start and bounds and runs it. The optimizer
 * keeps the logits of its first call, and these remain the centre of the logit bounds in later
 * calls.
 */
#include "inner_optimizer.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tpx {

namespace {

constexpr double kLogitLimit = 3.0;

// min(hi, max(lo, v)); a NaN v passes through unchanged.
double clamp(double v, double lo, double hi) {
  if (lo > v) v = lo;
  if (v > hi) v = hi;
  return v;
}

}  // namespace

double objective_callback(unsigned n, const double* x, double* /*grad*/, void* data) {
  const ObjectiveContext& ctx = *static_cast<const ObjectiveContext*>(data);
  try {
    const arma::vec point(x, n);
    return main_objective(point, ctx);
  } catch (...) {
    // NLopt is C, so no exception may unwind through it; the point gets a bad score instead.
    return kFailedEvaluation;
  }
}

// NLopt is handed a pointer to the caller's context, not a copy, so the context must outlive this
// object. The const_cast only fits NLopt's void pointer; the callback reads it as const again.
// dim_ is declared before the handle and the vectors, which are sized from it: p = 3 with a nugget
// gives 5.
InnerOptimizer::InnerOptimizer(const ObjectiveContext& ctx)
    : ctx_(ctx),
      estimate_nugget_(ctx.estimate_nugget),
      p_(ctx.p),
      dim_(static_cast<unsigned>(ctx.p + 1 + (ctx.estimate_nugget ? 1 : 0))),
      handle_(NLOPT_LN_BOBYQA, dim_),
      x_(dim_, 0.0),
      lower_(dim_, -std::numeric_limits<double>::infinity()),
      upper_(dim_, std::numeric_limits<double>::infinity()),
      warm_start_(static_cast<std::size_t>(ctx.p), 0.0) {
  if (!handle_) throw std::runtime_error("inner optimization: nlopt_create returned null");
  check_nlopt_status(NloptApi::set_min_objective(handle_.get(), objective_callback,
                                                 const_cast<ObjectiveContext*>(&ctx_)),
                     "inner optimization: set objective failed");
  check_nlopt_status(NloptApi::set_xtol_rel(handle_.get(), 1e-4),
                     "inner optimization: set xtol_rel failed");
  check_nlopt_status(NloptApi::set_maxeval(handle_.get(), 100),
                     "inner optimization: set maxeval failed");
}

arma::vec inner_optimize(InnerOptimizer& opt, const arma::vec& w0, double start,
                         bool theta_fixed, double lower, double upper,
                         double lognugget_start, double lognugget_lower,
                         double lognugget_upper) {
  if (w0.n_elem != static_cast<arma::uword>(opt.p_)) {
    throw std::runtime_error("inner optimization: warm-start length mismatch");
  }
  std::vector<double>& x = opt.x_;
  // Index of the first logit: 2 when the log nugget occupies x[1], otherwise 1.
  const std::size_t o = opt.estimate_nugget_ ? 2 : 1;

  x[0] = theta_fixed ? start : clamp(start, lower, upper);
  if (opt.estimate_nugget_) x[1] = clamp(lognugget_start, lognugget_lower, lognugget_upper);
  for (int j = 0; j < opt.p_; ++j) x[o + j] = clamp(w0[j], -kLogitLimit, kLogitLimit);

  // Only the first call records the centre, after clamping; a later w0 changes the start but not
  // the window.
  if (!opt.has_warm_start_) {
    for (int j = 0; j < opt.p_; ++j) opt.warm_start_[j] = x[o + j];
    opt.has_warm_start_ = true;
  }

  if (theta_fixed) {
    // Equal bounds pin theta to the given value, which is not clamped to lower and upper.
    opt.lower_[0] = start;
    opt.upper_[0] = start;
  } else {
    opt.lower_[0] = lower;
    opt.upper_[0] = upper;
    x[0] = clamp(x[0], lower, upper);
  }
  if (opt.estimate_nugget_) {
    opt.lower_[1] = lognugget_lower;
    opt.upper_[1] = lognugget_upper;
    x[1] = clamp(x[1], lognugget_lower, lognugget_upper);
  }
  // Logits move at most 3 away from the warm start and stay inside [-3, 3].
  for (int j = 0; j < opt.p_; ++j) {
    // A warm start of 2 gives the window [-1, 3]: 2 - 3 is -1, while 2 + 3 is cut to 3. A later
    // start of -2.5 is then raised to -1.
    const double s = opt.warm_start_[j];
    const double lo = clamp(s - kLogitLimit, -kLogitLimit, std::numeric_limits<double>::infinity());
    const double hi = clamp(s + kLogitLimit, -std::numeric_limits<double>::infinity(), kLogitLimit);
    opt.lower_[o + j] = lo;
    opt.upper_[o + j] = hi;
    x[o + j] = clamp(x[o + j], lo, hi);
  }

  // NLopt's BOBYQA writes past the end of x when it rejects a non-finite
  // bound or start, so those never reach it.
  for (std::size_t i = 0; i < x.size(); ++i) {
    // This also catches a NaN start, which clamp lets through.
    if (!std::isfinite(x[i]) || !std::isfinite(opt.lower_[i]) || !std::isfinite(opt.upper_[i])) {
      throw std::runtime_error("inner optimization: start and bounds must be finite");
    }
  }

  nlopt_opt h = opt.handle_.get();
  check_nlopt_status(NloptApi::set_lower_bounds(h, opt.lower_.data()),
                     "inner optimization: set lower bounds failed");
  check_nlopt_status(NloptApi::set_upper_bounds(h, opt.upper_.data()),
                     "inner optimization: set upper bounds failed");

  double minimum = 0.0;
  const int status = NloptApi::optimize(h, x.data(), &minimum);
  // Roundoff-limited is a negative NLopt status, but x still holds a usable point, so it is not
  // treated as a failure.
  if (status != NLOPT_ROUNDOFF_LIMITED) check_nlopt_status(status, "inner optimization failed");
  return arma::vec(x);
}

}  // namespace tpx
