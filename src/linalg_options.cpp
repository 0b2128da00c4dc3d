#include "linalg_options.h"

#include "kernel_choice.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <tpx/parallel.hpp>

#include "interrupt.h"

namespace glue {

tpx::linalg::Options linalg_options() {
  choose_kernels();
  tpx::linalg::Options out;
  SEXP path = Rf_GetOption1(Rf_install("tpx.linalg"));
  if (path != R_NilValue) {
    if (TYPEOF(path) != STRSXP || Rf_length(path) != 1 || STRING_ELT(path, 0) == NA_STRING) {
      Rcpp::stop("option tpx.linalg must be \"eigen\" or \"lapack\"");
    }
    try {
      out.backend = tpx::linalg::backend_from_name(CHAR(STRING_ELT(path, 0)));
    } catch (const tpx::ArgumentError& e) {
      Rcpp::stop(std::string("option tpx.linalg: ") + e.what());
    }
  }
  SEXP threads = Rf_GetOption1(Rf_install("tpx.threads"));
  if (threads != R_NilValue) {
    const bool number = (TYPEOF(threads) == INTSXP || TYPEOF(threads) == REALSXP) &&
                        Rf_length(threads) == 1;
    const double t = number ? Rf_asReal(threads) : NA_REAL;
    if (!number || !std::isfinite(t) || t < 1 || t != std::floor(t)) {
      Rcpp::stop("option tpx.threads must be a positive whole number");
    }
    out.threads = static_cast<int>(std::min(t, 1024.0));
  }
  out.threads = tpx::linalg::usable_threads(out.threads);
  // Loops of the thread pool started from this (R's) thread check for
  // interrupts between their tasks.
  tpx::parallel::set_interrupt_poll(&interrupt_pending);
  return out;
}

tpx::linalg::Options fit_linalg_options() {
  tpx::linalg::Options out = linalg_options();
  // An optimised BLAS runs threads of its own, which spin between the short
  // loops of every evaluation; ours beside them slowed a fit 1.6x (OpenBLAS,
  // 2 cores). There the BLAS does the threading.
  if (out.backend == tpx::linalg::Backend::lapack) out.threads = 1;
  return out;
}

}  // namespace glue
