// What every registered routine shares: Armadillo through RcppArmadillo, the
// core library, and the translation of its exceptions into R errors.
#ifndef TPX_GLUE_H
#define TPX_GLUE_H

#include <RcppArmadillo.h>

#include <tpx/tpx.hpp>

namespace glue {

// Runs a call into the core; the library's own failures reach R as errors
// with their texts unchanged. Anything else (Armadillo's, Rcpp's) passes on
// to Rcpp's handler, which reports its text as well.
template <typename F>
auto call_core(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const tpx::Error& e) {
    Rcpp::stop(e.what());
  }
}

// Column vectors reach R as n x 1 double matrices.
Rcpp::NumericMatrix as_column(const arma::vec& x);

}  // namespace glue

#endif
