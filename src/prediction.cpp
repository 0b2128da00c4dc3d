// Registered routine: prediction from a fit object.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "args.h"
#include "fit_object.h"
#include "glue.h"
#include "interrupt.h"
#include "linalg_options.h"
#include "memory.h"

namespace {

Rcpp::NumericMatrix intervals_to_matrix(const tpx::IntervalList& pairs) {
  const int r = static_cast<int>(pairs.size());
  Rcpp::NumericMatrix out(r, 2);
  for (int t = 0; t < r; ++t) {
    out(t, 0) = pairs[t].first;
    out(t, 1) = pairs[t].second;
  }
  Rcpp::colnames(out) = Rcpp::CharacterVector::create("lower", "upper");
  return out;
}

const char* const kFactorName = "factor";

// The IntervalFactor an environment holds under kFactorName, or null.
tpx::IntervalFactor* stored_factor(SEXP store) {
  if (Rf_isNull(store)) return nullptr;
  if (!Rf_isEnvironment(store)) Rcpp::stop("'store' must be an environment or NULL");
  SEXP x = Rf_findVarInFrame(store, Rf_install(kFactorName));
  if (TYPEOF(x) != EXTPTRSXP) return nullptr;
  // NULL after a fit was saved and read back: the factor stayed in the session that made it
  return static_cast<tpx::IntervalFactor*>(R_ExternalPtrAddr(x));
}

// `progress`: NULL, or an R function(rows) called before every block of new
// rows with the number done so far. `local`: NULL, or list(bandwidth, base)
// for adaptive scores (the fit's scores are then the adaptive ones).
// `store`: NULL, or the fit's environment in which the factor intervals need
// is kept between calls while it takes at most `budget` bytes.
Rcpp::List predict_from_fit(SEXP fit, SEXP newdata, SEXP alpha, SEXP interval_type,
                            SEXP score_quantile, SEXP progress, SEXP local,
                            SEXP store = R_NilValue, double budget = 0.0) {
  if (!Rf_isNull(progress) && !Rf_isFunction(progress)) {
    Rcpp::stop("'progress' must be a function or NULL");
  }
  const glue::MatrixArg nd(newdata, "newdata");
  const double alpha_v = glue::number_arg(alpha, "alpha");
  const double type_v = glue::number_arg(interval_type, "interval_type");
  const double sq = glue::number_arg(score_quantile, "score_quantile");
  // 3.99 is no interval type; the core's message covers it.
  const int type = type_v == std::floor(type_v) && std::fabs(type_v) < 100 ? static_cast<int>(type_v) : -1;
  // The arguments are checked before the fit object is read.
  glue::call_core([&] { tpx::check_prediction_arguments(alpha_v, type, sq); });
  double bandwidth = NA_REAL;
  arma::vec base;
  if (!Rf_isNull(local)) {
    const Rcpp::List lp = glue::list_arg(local, "local");
    if (!lp.containsElementNamed("bandwidth") || !lp.containsElementNamed("base")) {
      Rcpp::stop("'local' must be a list with elements 'bandwidth' and 'base'");
    }
    bandwidth = glue::number_arg(lp["bandwidth"], "local$bandwidth");
    base = glue::VectorArg(lp["base"], "local$base").vec();
    if (!(bandwidth > 0.0) || !base.is_finite() || (base.n_elem && base.min() < 0.0)) {
      Rcpp::stop("'local' needs a positive bandwidth and finite nonnegative base scores");
    }
  }
  const tpx::LocalScale local_scale{bandwidth, base};
  const Rcpp::List fit_list = Rcpp::as<Rcpp::List>(fit);  // as.list for other objects
  const glue::FitReader reader(fit_list, type != 0);
  for (arma::uword i = 0; i < nd.mat().n_rows; ++i) {
    if (!nd.mat().row(i).is_finite()) {
      Rcpp::stop("'newdata' must be finite: row " + std::to_string(i + 1) + " is not");
    }
  }
  if (nd.mat().n_rows == 0) {
    // Nothing to predict; the fit object has still been checked.
    const Rcpp::NumericMatrix none(0, 1);
    if (type == 0) return Rcpp::List::create(Rcpp::Named("mean") = none);
    return Rcpp::List::create(Rcpp::Named("mean") = none, Rcpp::Named("lower") = none,
                              Rcpp::Named("upper") = none, Rcpp::Named("intervals") = Rcpp::List());
  }
  tpx::IntervalFactor* kept = type != 0 ? stored_factor(store) : nullptr;
  std::unique_ptr<tpx::IntervalFactor> fresh;
  if (type != 0 && kept == nullptr && !Rf_isNull(store)) {
    fresh.reset(new tpx::IntervalFactor());
    kept = fresh.get();
  }
  const tpx::linalg::Options options = glue::linalg_options();
  {
    const tpx::StoredFit f = reader.stored();
    const arma::uword n = f.X_train.n_rows;
    const bool has_R = f.R != nullptr && f.R->n_rows == n && f.R->n_cols == n;
    const bool has_cache = f.d != nullptr && f.d->n_elem == n && f.v != nullptr &&
                           f.v->n_elem == n && f.b != nullptr && f.b->n_elem == n &&
                           f.dInv != nullptr && f.dInv->n_elem == n && f.Rd != nullptr &&
                           f.Rd->n_elem == n;
    const bool factor_ready = kept != nullptr && kept->holds(n) &&
                              kept->key == tpx::interval_factor_key(f, options);
    const double need = glue::prediction_bytes(n, f.X_train.n_cols, nd.mat().n_rows, type,
                                               has_R, has_cache, factor_ready);
    glue::call_core([&] { tpx::check_prediction_memory(need, n, glue::available_memory()); });
  }
  const tpx::Checkpoint interrupt = glue::interrupt_checkpoint();
  glue::RowsReporter reporter(progress);
  tpx::Checkpoint checkpoint = interrupt;
  if (reporter.active()) {
    const double rows = static_cast<double>(nd.mat().n_rows);
    const double block = static_cast<double>(
        tpx::prediction_block_rows(reader.stored().X_train.n_rows, nd.mat().n_rows));
    checkpoint = [&interrupt, &reporter, rows, block, done = 0.0]() mutable {
      interrupt();
      reporter(done);
      done = std::min(rows, done + block);
    };
  }
  tpx::Prediction pr;
  try {
    pr = glue::call_core([&] {
      return tpx::predict(reader.stored(), nd.mat(), alpha_v, type, sq, options, checkpoint,
                          Rf_isNull(local) ? nullptr : &local_scale, kept);
    });
  } catch (const Rcpp::internal::InterruptedException&) {
    if (!reporter.error().empty()) Rcpp::stop("progress function failed: " + reporter.error());
    throw;
  }
  if (kept != nullptr) {
    // kept while within the budget; a kept one that outgrew it is let go
    if (kept->bytes() > budget) {
      if (fresh == nullptr) Rf_defineVar(Rf_install(kFactorName), R_NilValue, store);
    } else if (fresh != nullptr) {
      Rcpp::XPtr<tpx::IntervalFactor> ptr(fresh.release(), true);
      Rf_defineVar(Rf_install(kFactorName), ptr, store);
    }
  }
  const int interval_type_v = type;

  if (interval_type_v == 0) return Rcpp::List::create(Rcpp::Named("mean") = glue::as_column(pr.mean));
  Rcpp::List intervals(pr.intervals.size());
  for (std::size_t i = 0; i < pr.intervals.size(); ++i) {
    intervals[i] = intervals_to_matrix(pr.intervals[i]);
  }
  return Rcpp::List::create(Rcpp::Named("mean") = glue::as_column(pr.mean),
                            Rcpp::Named("lower") = glue::as_column(pr.lower),
                            Rcpp::Named("upper") = glue::as_column(pr.upper),
                            Rcpp::Named("intervals") = intervals);
}

}  // namespace

// The registered prediction routine: five arguments, as callers of the
// native interface rely on.
// [[Rcpp::export]]
Rcpp::List tpx_predict_cpp(SEXP fit, SEXP newdata, SEXP alpha, SEXP interval_type,
                           SEXP score_quantile) {
  return predict_from_fit(fit, newdata, alpha, interval_type, score_quantile, R_NilValue,
                          R_NilValue);
}

// The front end's prediction: the same, with a progress callback, adaptive
// scores and the factor kept in `store` (see predict_from_fit()).
// [[Rcpp::export]]
Rcpp::List tpx_predict_control_cpp(SEXP fit, SEXP newdata, SEXP alpha, SEXP interval_type,
                                   SEXP score_quantile, SEXP progress = R_NilValue,
                                   SEXP local = R_NilValue, SEXP store = R_NilValue,
                                   double budget = 0.0) {
  return predict_from_fit(fit, newdata, alpha, interval_type, score_quantile, progress, local,
                          store, budget);
}

// Bytes of the factor `store` holds for this fit as it now is, under the
// current linear-algebra options; -1 when it holds none (none made yet, read
// back from a file, or made for other elements or options).
// [[Rcpp::export]]
double tpx_interval_factor_bytes_cpp(SEXP fit, SEXP store) {
  const tpx::IntervalFactor* kept = stored_factor(store);
  if (kept == nullptr) return -1.0;
  const Rcpp::List fit_list = Rcpp::as<Rcpp::List>(fit);
  const glue::FitReader reader(fit_list, true);
  const tpx::StoredFit f = reader.stored();
  if (!kept->holds(f.X_train.n_rows) ||
      kept->key != tpx::interval_factor_key(f, glue::linalg_options())) {
    return -1.0;
  }
  return kept->bytes();
}
