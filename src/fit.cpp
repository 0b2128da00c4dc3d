// Registered routines: fitting, with the default search or with a control
// list (budget, grid, tolerance, trace and a progress function).
#include <chrono>
#include <cmath>
#include <climits>
#include <string>

#include "args.h"
#include "fit_object.h"
#include "glue.h"
#include "interrupt.h"
#include "memory.h"
#include "linalg_options.h"
#include "nlopt_minimiser.h"

namespace {

// What the control list can set. The initial values are those of a fit called without one: no
// start, no output, the matrix kept and the factor dropped.
struct FitControl {
  tpx::SearchControl search;
  bool warm = false;
  tpx::Hyperparameters warm_start{NAN, NAN, arma::vec()};
  bool verbose = false;
  // Held without protection of its own: the control list, an argument of the R call, keeps the
  // function alive while the fit runs.
  SEXP progress = R_NilValue;
  bool keep_matrix = true;
  bool keep_factor = false;
  int peak_matrices = 1;
  bool fallback = false;
  arma::uvec weight_groups;  // from R's 1-based groups
};

// Walks the list once and matches each name exactly; an unknown name is an error, so a misspelt
// option can't be silently ignored. When a name occurs twice, the later value wins. NULL and an
// empty list return the defaults before names are asked for.
FitControl read_control(SEXP x) {
  const Rcpp::List control = glue::list_arg(x, "control");
  FitControl c;
  if (control.size() == 0) return c;
  const SEXP names = Rf_getAttrib(control, R_NamesSymbol);
  if (Rf_isNull(names)) Rcpp::stop("'control' must be a named list");
  for (R_xlen_t i = 0; i < control.size(); ++i) {
    const std::string name = CHAR(STRING_ELT(names, i));
    const SEXP v = control[i];
    if (name == "maxeval") {
      // 0 only with a start: the start is kept (the core says so otherwise)
      c.search.maxeval = glue::integer_arg(v, "control$maxeval", 0, INT_MAX);
    } else if (name == "grid_joint") {
      c.search.grid_2d = glue::integer_arg(v, "control$grid_joint", 1, 1000);
    } else if (name == "grid_single") {
      c.search.grid_1d = glue::integer_arg(v, "control$grid_single", 1, 1000);
    } else if (name == "xtol_rel") {
      const double t = glue::number_arg(v, "control$xtol_rel");
      // Written as a negated range so that NaN, which number_arg() returns for NA, is refused too.
      if (!(t > 0.0 && t < 1.0)) Rcpp::stop("'control$xtol_rel' must be a number in (0, 1)");
      c.search.xtol_rel = t;
    } else if (name == "start") {
      const Rcpp::List start = glue::list_arg(v, "control$start");
      if (!start.containsElementNamed("theta") || !start.containsElementNamed("nugget") ||
          !start.containsElementNamed("w")) {
        Rcpp::stop("'control$start' must be a list with theta, nugget and w");
      }
      c.warm = true;
      // theta and nugget may arrive as NaN, since number_arg() turns NA into it; no range is
      // checked here.
      c.warm_start.theta = glue::number_arg(start["theta"], "control$start$theta");
      c.warm_start.nugget = glue::number_arg(start["nugget"], "control$start$nugget");
      c.warm_start.w = glue::VectorArg(start["w"], "control$start$w").vec();
    } else if (name == "keep_matrix") {
      c.keep_matrix = glue::flag_arg(v, "control$keep_matrix");
    } else if (name == "keep_factor") {
      c.keep_factor = glue::flag_arg(v, "control$keep_factor");
    } else if (name == "peak_matrices") {
      c.peak_matrices = glue::integer_arg(v, "control$peak_matrices", 1, 3);
    } else if (name == "fallback") {
      c.fallback = glue::flag_arg(v, "control$fallback");
    } else if (name == "weight_groups") {
      const Rcpp::IntegerVector g(v);
      // The size test comes before min(), which has no value for an empty vector. Groups below 1
      // must stop here: the indices are unsigned, and 0 - 1 would wrap to a huge one. Groups 1, 1,
      // 2 become 0, 0, 1.
      if (Rcpp::is_true(Rcpp::any(Rcpp::is_na(g))) || (g.size() && Rcpp::min(g) < 1)) {
        Rcpp::stop("'control$weight_groups' must be positive integers");
      }
      c.weight_groups = arma::conv_to<arma::uvec>::from(Rcpp::as<std::vector<int>>(g)) - 1;
    } else if (name == "verbose") {
      c.verbose = glue::flag_arg(v, "control$verbose");
    } else if (name == "progress") {
      if (!Rf_isNull(v) && !Rf_isFunction(v)) {
        Rcpp::stop("'control$progress' must be a function or NULL");
      }
      c.progress = v;
    } else {
      Rcpp::stop("'control' has an unknown element '" + name + "'");
    }
  }
  return c;
}

const char* stop_reason_name(tpx::StopReason r) {
  switch (r) {
    case tpx::StopReason::MaxEvaluations: return "max_evaluations";
    case tpx::StopReason::RoundoffLimited: return "roundoff_limited";
    default: return "converged";
  }
}

// The shared body of both routines: converts the arguments in turn, so the first bad one is the
// one reported, gathers them with the control into one FitSettings, runs the core, and writes the
// result as an R list with the search details in attributes.
Rcpp::List fit(SEXP X, SEXP y, SEXP theta, SEXP theta_fit, SEXP noise, SEXP nugget, SEXP q,
               SEXP theta_bound_lower, SEXP theta_bound_upper, const FitControl& control) {
  const glue::MatrixArg Xa(X, "X");
  const glue::VectorArg ya(y, "y");
  tpx::FitSettings s;
  s.theta = glue::number_arg(theta, "theta");
  s.theta_fit = glue::flag_arg(theta_fit, "theta_fit");
  s.noise = glue::flag_arg(noise, "noise");
  s.nugget = glue::number_arg(nugget, "nugget");
  s.q = glue::number_arg(q, "q");
  s.theta_bound = tpx::ThetaBoundArgs{glue::number_arg(theta_bound_lower, "theta_bound_lower"),
                                      glue::number_arg(theta_bound_upper, "theta_bound_upper")};
  s.control = control.search;
  s.warm = control.warm;
  s.warm_start = control.warm_start;
  s.memory_available = glue::available_memory();
  s.peak_matrices = control.peak_matrices;
  s.keep_matrix = control.keep_matrix;
  s.keep_factor = control.keep_factor;
  s.fallback = control.fallback;
  s.weight_groups = control.weight_groups;
  // The fit object's matrix, which the final statistics are written into.
  Rcpp::NumericMatrix R_matrix;
  // The core asks for the n x n matrix through this callback and gets memory owned by R, which
  // spares a copy when the fit object is written. The reference capture stores the matrix in
  // R_matrix, which keeps it from R's garbage collector until the object is returned.
  s.matrix_memory = [&R_matrix](arma::uword n) {
    const int k = static_cast<int>(n);
    // An R error (no memory) unwinds the core's frames as an exception first.
    R_matrix = Rcpp::unwindProtect([k] { return Rf_allocMatrix(REALSXP, k, k); });
    return R_matrix.begin();
  };

  s.linalg = glue::fit_linalg_options();
  glue::NloptMinimiser minimiser;
  glue::SearchReporter reporter(control.verbose, control.progress);
  const tpx::Checkpoint checkpoint = glue::interrupt_checkpoint();
  tpx::ProgressHook progress;
  if (control.verbose || !Rf_isNull(control.progress)) {
    progress = [&reporter](const tpx::SearchProgress& p) { reporter(p); };
  }
  // A steady clock, so a change of the system time during the fit can't distort the elapsed
  // seconds.
  const auto start = std::chrono::steady_clock::now();
  tpx::FitResult f;
  try {
    f = glue::call_core(
        [&] { return tpx::fit_model(Xa.mat(), ya.vec(), s, minimiser, checkpoint, progress); });
  } catch (const Rcpp::internal::InterruptedException&) {
    // A failing progress function also ends the search as an interrupt; the text kept by the
    // reporter tells it from the user's own, which is passed on unchanged.
    if (!reporter.error().empty()) Rcpp::stop("progress function failed: " + reporter.error());
    throw;
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
#ifdef TPX_COUNT_EVALUATIONS
  Rcpp::Rcout << "tpx objective evaluations: " << f.evaluations << "\n";
#endif
  // With keep_matrix false the NULL makes write_fit_object() leave out the element R, giving 17
  // elements instead of 18.
  Rcpp::List out = glue::write_fit_object(f, control.keep_matrix ? SEXP(R_matrix) : R_NilValue);
  out.attr("search") = Rcpp::List::create(
      Rcpp::Named("evaluations") = static_cast<double>(f.evaluations),
      Rcpp::Named("grid") = static_cast<double>(f.grid_evaluations),
      Rcpp::Named("stop_reason") = stop_reason_name(f.stop_reason),
      Rcpp::Named("elapsed") = elapsed,
      Rcpp::Named("value") = f.search_value,
      Rcpp::Named("earlier_best") = f.earlier_best);
  out.attr("loo_sd") = glue::as_column(f.stats.sd);
  if (!f.factor.is_empty()) {
    // The final statistics' factor, in the form prediction keeps, tied to
    // the fit object as prediction will read it.
    Rcpp::XPtr<tpx::IntervalFactor> kept(new tpx::IntervalFactor(), true);
    // f.factor is given up here and must not be read afterwards.
    kept->set(std::move(f.factor), s.linalg);
    // The key is computed from the list just written, not from f, so that it rests on the same
    // stored values a later reader gets. The false leaves the scores out of what is read.
    const glue::FitReader reader(out, false);
    kept->key = tpx::interval_factor_key(reader.stored(), s.linalg);
    out.attr("interval_factor") = kept;
  }
  // The attribute exists only when at least one of these two thetas was set; NaN marks an unset
  // one.
  if (!std::isnan(f.fallback_theta) || !std::isnan(f.start_theta_failed)) {
    out.attr("fallback") = Rcpp::List::create(
        Rcpp::Named("start_theta") = f.start_theta_failed,
        Rcpp::Named("theta_searched") = f.fallback_theta,
        Rcpp::Named("nugget_searched") = f.fallback_nugget,
        Rcpp::Named("reason") = f.fallback_reason);
  }
  return out;
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List tpx_fit_cpp(SEXP X, SEXP y, SEXP theta, SEXP theta_fit, SEXP noise, SEXP nugget,
                       SEXP q, SEXP theta_bound_lower, SEXP theta_bound_upper) {
  return fit(X, y, theta, theta_fit, noise, nugget, q, theta_bound_lower, theta_bound_upper,
             FitControl());
}

// [[Rcpp::export]]
Rcpp::List tpx_fit_control_cpp(SEXP X, SEXP y, SEXP theta, SEXP theta_fit, SEXP noise,
                               SEXP nugget, SEXP q, SEXP theta_bound_lower,
                               SEXP theta_bound_upper, SEXP control) {
  // read_control() runs before the body of fit(), so a bad control is reported ahead of a bad X or
  // y.
  return fit(X, y, theta, theta_fit, noise, nugget, q, theta_bound_lower, theta_bound_upper,
             read_control(control));
}
