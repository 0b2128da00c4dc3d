// Registered routine: prediction from a fit object.
#include "fit_object.h"
#include "glue.h"
#include "linalg_options.h"

namespace {

Rcpp::NumericMatrix intervals_to_matrix(const tpx::IntervalList& pairs) {
  const int r = static_cast<int>(pairs.size());
  Rcpp::NumericMatrix out(r, 2);
  for (int t = 0; t < r; ++t) {
    out(t, 0) = pairs[t].first;
    out(t, 1) = pairs[t].second;
  }
  Rcpp::colnames(out) = Rcpp::CharacterVector::create("lower", "upper");
  return out;
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List tpx_predict_cpp(Rcpp::List fit, const arma::mat& newdata, double alpha,
                           int interval_type, double score_quantile) {
  // The arguments are checked before the fit object is read.
  glue::call_core([&] { tpx::check_prediction_arguments(alpha, interval_type, score_quantile); });
  const glue::FitReader reader(fit, interval_type != 0);
  const tpx::linalg::Options options = glue::linalg_options();
  const tpx::Prediction pr = glue::call_core([&] {
    return tpx::predict(reader.stored(), newdata, alpha, interval_type, score_quantile, options);
  });

  if (interval_type == 0) return Rcpp::List::create(Rcpp::Named("mean") = glue::as_column(pr.mean));
  Rcpp::List intervals(pr.intervals.size());
  for (std::size_t i = 0; i < pr.intervals.size(); ++i) {
    intervals[i] = intervals_to_matrix(pr.intervals[i]);
  }
  return Rcpp::List::create(Rcpp::Named("mean") = glue::as_column(pr.mean),
                            Rcpp::Named("lower") = glue::as_column(pr.lower),
                            Rcpp::Named("upper") = glue::as_column(pr.upper),
                            Rcpp::Named("intervals") = intervals);
}
