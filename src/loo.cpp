// Registered routine: leave-out statistics at given hyperparameters.
#include "args.h"
#include "glue.h"
#include "kernel_choice.h"

// [[Rcpp::export]]
Rcpp::List tpx_loo_cpp(SEXP X, SEXP y, SEXP theta, SEXP nugget, SEXP w, SEXP q) {
  const glue::MatrixArg Xa(X, "X");
  const glue::VectorArg ya(y, "y");
  const double theta_v = glue::number_arg(theta, "theta");
  const double nugget_v = glue::number_arg(nugget, "nugget");
  const glue::VectorArg wa(w, "w");
  const double q_v = glue::number_arg(q, "q");
  glue::choose_kernels();
  // The lambda captures by reference, so Xa, ya and wa must stay alive until call_core returns.
  // The checks run before any statistic is computed, and each ArgumentError leaves through
  // call_core.
  const tpx::LeaveOutStatistics L = glue::call_core([&] {
    tpx::check_training_data(Xa.mat(), ya.vec());
    if (wa.vec().n_elem != Xa.mat().n_cols) {
      throw tpx::ArgumentError("w must have one weight per column of X");
    }
    if (!tpx::is_positive_finite(theta_v)) throw tpx::ArgumentError("theta must be finite and positive");
    // Negating the comparison refuses NaN too, since NaN >= 0.0 is false. Zero passes here, unlike
    // for theta and q.
    if (!(nugget_v >= 0.0) || !tpx::is_finite(nugget_v)) {
      throw tpx::ArgumentError("nugget must be finite and nonnegative");
    }
    if (!tpx::is_positive_finite(q_v)) throw tpx::ArgumentError("q must be finite and positive");
    const arma::vec& wv = wa.vec();
    // Finiteness is tested first because comparisons with NaN are false, so a NaN could slip past
    // the two later tests. The tolerance admits rounding: ten weights of 0.1 pass, while 0.5, 0.3
    // and 0.1 miss 1 by 0.1 and are refused.
    if (!tpx::all_finite(wv) || wv.min() < 0.0 || std::abs(arma::accu(wv) - 1.0) > 1e-8) {
      throw tpx::ArgumentError("w must be nonnegative weights summing to 1");
    }
    tpx::LeaveOutStatistics out =
        tpx::leave_out_statistics(Xa.mat(), ya.vec(), q_v, tpx::Hyperparameters{theta_v, nugget_v, wv});
    // An infinite score (a zero leave-out variance) is a valid one; anything
    // else not finite means the data overflowed the arithmetic.
    if (!tpx::all_finite(out.LOO_pred) || !tpx::all_finite(out.sigma) || out.scores.has_nan() ||
        !tpx::is_finite(out.loo_mse)) {
      throw tpx::NumericalError(
          "the leave-out statistics are not finite: the data overflow the arithmetic "
          "(a response or input too large in magnitude); rescale them");
    }
    return out;
  });
  // The R list is built only after call_core has returned, so it holds statistics that passed the
  // finiteness test.
  return Rcpp::List::create(Rcpp::Named("LOO_pred") = glue::as_column(L.LOO_pred),
                            Rcpp::Named("sigma") = glue::as_column(L.sigma),
                            Rcpp::Named("scores") = glue::as_column(L.scores),
                            Rcpp::Named("loo_mse") = L.loo_mse);
}
