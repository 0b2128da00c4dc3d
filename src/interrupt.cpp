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
  try {
    // Rcpp_eval catches R errors and interrupts and rethrows them as C++
    // exceptions, so nothing jumps over the core's frames.
    Rcpp::Rcpp_eval(call, R_GlobalEnv);
  } catch (const Rcpp::internal::InterruptedException&) {
    throw tpx::Interrupted();
  } catch (const std::exception& e) {
    // Rcpp_eval words R errors as "Evaluation error: <message>."
    error_ = e.what();
    const std::string prefix = "Evaluation error: ";
    if (error_.compare(0, prefix.size(), prefix) == 0) error_.erase(0, prefix.size());
    throw tpx::Interrupted();
  }
}

}  // namespace glue
