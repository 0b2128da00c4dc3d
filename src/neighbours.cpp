// Registered routine: every row's distance to its nearest other row, through
// the k-d tree, for the near-duplicate check of the front end.
#include "args.h"
#include "glue.h"
#include "interrupt.h"
#include "linalg_options.h"

// [[Rcpp::export]]
Rcpp::NumericVector tpx_nearest_cpp(SEXP X) {
  const glue::MatrixArg Xa(X, "X");
  const tpx::Checkpoint checkpoint = glue::interrupt_checkpoint();
  const int threads = glue::linalg_options().threads;
  const tpx::KnnResult knn = glue::call_core([&] {
    if (Xa.mat().n_rows < 2) throw tpx::ArgumentError("X must have at least two rows");
    if (!tpx::all_finite(Xa.mat())) throw tpx::ArgumentError("X must be finite");
    return tpx::knn_distances(Xa.mat(), 1, checkpoint, threads);
  });
  return Rcpp::NumericVector(knn.dist.begin(), knn.dist.end());
}
