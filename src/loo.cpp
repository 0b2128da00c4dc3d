// Registered routine: leave-out statistics at given hyperparameters.
#include "glue.h"

// [[Rcpp::export]]
Rcpp::List tpx_loo_cpp(const arma::mat& X, const arma::vec& y, double theta, double nugget,
                       const arma::vec& w, double q) {
  const tpx::LeaveOutStatistics L = glue::call_core([&] {
    tpx::check_training_data(X, y);
    if (w.n_elem != X.n_cols) throw tpx::ArgumentError("w must have one weight per column of X");
    if (!(nugget >= 0.0) || !tpx::is_finite(nugget)) {
      throw tpx::ArgumentError("nugget must be finite and nonnegative");
    }
    return tpx::leave_out_statistics(X, y, q, tpx::Hyperparameters{theta, nugget, w});
  });
  return Rcpp::List::create(Rcpp::Named("LOO_pred") = glue::as_column(L.LOO_pred),
                            Rcpp::Named("sigma") = glue::as_column(L.sigma),
                            Rcpp::Named("scores") = glue::as_column(L.scores),
                            Rcpp::Named("loo_mse") = L.loo_mse);
}
