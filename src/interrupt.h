// Interrupts and progress reports for the core's checkpoints. R's interrupt
// flag is tested without letting R jump over C++ frames; a pending interrupt
// becomes tpx::Interrupted, which unwinds the core normally, and the routine
// turns it into an R interrupt once every C++ object is gone (call_core).
#ifndef TPX_INTERRUPT_H
#define TPX_INTERRUPT_H

#include <Rcpp.h>

#include <string>

#include <tpx/checkpoint.hpp>
#include <tpx/search/search.hpp>

namespace glue {

// True when the user has pressed Ctrl-C; the flag is consumed.
bool interrupt_pending();

// A checkpoint that throws tpx::Interrupted on a pending interrupt.
tpx::Checkpoint interrupt_checkpoint();

// Reports each evaluation of the main search: one trace line when verbose,
// and a call of an R function(evaluations, cap, best) when one is given
// (R_NilValue: none). An error in that function stops the fit; its message
// is kept for the routine to raise after unwinding (see error()).
class SearchReporter {
 public:
  SearchReporter(bool verbose, SEXP callback) : verbose_(verbose), callback_(callback) {}
  void operator()(const tpx::SearchProgress& p);
  const std::string& error() const { return error_; }

 private:
  bool verbose_;
  SEXP callback_;  // protected by the caller (an argument of .Call)
  std::string error_;
};

// Reports the rows a prediction has done by calling an R function(rows);
// errors and interrupts are handled as by SearchReporter.
class RowsReporter {
 public:
  explicit RowsReporter(SEXP callback) : callback_(callback) {}
  void operator()(double rows);
  bool active() const { return !Rf_isNull(callback_); }
  const std::string& error() const { return error_; }

 private:
  SEXP callback_;  // protected by the caller (an argument of .Call)
  std::string error_;
};

}  // namespace glue

#endif
