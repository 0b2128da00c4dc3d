#include "interrupt.h"

#include <R_ext/Print.h>

#include <tpx/errors.hpp>

namespace glue {

namespace {

// Runs inside R_ToplevelExec: an interrupt jumps only as far as that call.
void check_interrupt(void*) { R_CheckUserInterrupt(); }

}  // namespace

bool interrupt_pending() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }

tpx::Checkpoint interrupt_checkpoint() {
  return [] {
    if (interrupt_pending()) throw tpx::Interrupted();
  };
}

namespace {

// Rcpp_eval catches R errors and interrupts and rethrows them as C++
// exceptions, so nothing jumps over the core's frames. An error's message is
// kept in `error` and, like an interrupt, stops the core.
void evaluate_callback(SEXP call, std::string& error) {
  try {
    Rcpp::Rcpp_eval(call, R_GlobalEnv);
  } catch (const Rcpp::internal::InterruptedException&) {
    throw tpx::Interrupted();
  } catch (const std::exception& e) {
    // Rcpp_eval words R errors as "Evaluation error: <message>."
    error = e.what();
    const std::string prefix = "Evaluation error: ";
    if (error.compare(0, prefix.size(), prefix) == 0) error.erase(0, prefix.size());
    throw tpx::Interrupted();
  }
}

}  // namespace

void SearchReporter::operator()(const tpx::SearchProgress& p) {
  if (verbose_) {
    REprintf("tpx search: evaluation %zu of at most %zu, value %.6g, best %.6g\n",
             p.evaluations, p.cap, p.value, p.best);
  }
  if (Rf_isNull(callback_)) return;
  Rcpp::Shield<SEXP> done(Rf_ScalarReal(static_cast<double>(p.evaluations)));
  Rcpp::Shield<SEXP> cap(Rf_ScalarReal(static_cast<double>(p.cap)));
  Rcpp::Shield<SEXP> best(Rf_ScalarReal(p.best));
  Rcpp::Shield<SEXP> call(Rf_lang4(callback_, done, cap, best));
  evaluate_callback(call, error_);
}

void RowsReporter::operator()(double rows) {
  if (Rf_isNull(callback_)) return;
  Rcpp::Shield<SEXP> done(Rf_ScalarReal(rows));
  Rcpp::Shield<SEXP> call(Rf_lang2(callback_, done));
  evaluate_callback(call, error_);
}

}  // namespace glue
