// What every registered routine shares: Armadillo through RcppArmadillo, the
// core library, and the translation of its exceptions into R conditions.
#ifndef TPX_GLUE_H
#define TPX_GLUE_H

#include <RcppArmadillo.h>

#include <new>

#include <tpx/tpx.hpp>

namespace glue {

// Runs a call into the core; the library's own failures reach R as errors
// with their texts unchanged, an interrupt as an R interrupt and exhausted
// memory as an error saying so. All of these are raised by Rcpp's handler
// after the C++ frames have unwound. Anything else (Armadillo's, Rcpp's)
// passes on to that handler, which reports its text as well.
template <typename F>
auto call_core(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const tpx::Interrupted&) {
    throw Rcpp::internal::InterruptedException();
  } catch (const tpx::Error& e) {
    Rcpp::stop(e.what());
  } catch (const std::bad_alloc&) {
    Rcpp::stop("not enough memory: an allocation failed; try fewer rows");
  }
}

// Column vectors reach R as n x 1 double matrices.
Rcpp::NumericMatrix as_column(const arma::vec& x);

}  // namespace glue

#endif
