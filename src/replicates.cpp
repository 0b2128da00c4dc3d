// Switch for pooling tied rows: internal, to compare with the N-row route.
#include "glue.h"

// Sets whether tied rows are pooled (NA: leaves it); returns the setting before.
// [[Rcpp::export]]
bool tpx_pool_replicates_cpp(SEXP on) {
  const bool before = tpx::replicate_pooling().load();
  const int flag = Rcpp::as<int>(on);
  if (flag != NA_LOGICAL) tpx::replicate_pooling().store(flag != 0);
  return before;
}
