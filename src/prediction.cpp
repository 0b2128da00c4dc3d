// Prediction from a fit object: means for new rows and, on request, intervals.
#include <RcppArmadillo.h>

#include <cmath>

#include "distances.h"
#include "finite.h"
#include "fit_object.h"
#include "intervals.h"
#include "kernel.h"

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

bool has_length(const arma::vec& x, arma::uword n) { return x.n_elem == n; }

}  // namespace

// [[Rcpp::export]]
Rcpp::List tpx_predict_cpp(Rcpp::List fit, const arma::mat& newdata, double alpha,
                           int interval_type, double score_quantile) {
  using namespace tpx;

  if (!(alpha > 0.0 && alpha < 1.0)) Rcpp::stop("alpha must be in (0, 1)");
  if (static_cast<unsigned>(interval_type) > 4u) {
    Rcpp::stop("interval_type must be 0 or an integer in 1:4");
  }
  if (interval_type == 1 && !(is_finite(score_quantile) && score_quantile >= 0.0)) {
    Rcpp::stop("score_quantile must be finite and nonnegative for interval type 1");
  }

  const int p = fit_int(fit, FIT_P);
  Rcpp::NumericMatrix X_train_r = fit_matrix(fit, FIT_X_TRAIN);
  const arma::mat X_train(X_train_r.begin(), X_train_r.nrow(), X_train_r.ncol(), false, true);
  const arma::vec y_train = fit_vec(fit, FIT_Y_TRAIN);
  const arma::vec w = fit_vec(fit, FIT_W);
  const double theta = fit_double(fit, FIT_THETA);

  double q;
  if (fit_has(fit, FIT_Q)) {
    q = fit_double(fit, FIT_Q);
  } else if (fit_has(fit, FIT_NOISE)) {
    // the defaults of fitting: p/2 with noise, (p+1)/2 without
    q = fit_bool(fit, FIT_NOISE) ? p * 0.5 : (p + 1.0) * 0.5;
  } else {
    q = p;
  }

  double nugget = 0.0;
  if (fit_has(fit, FIT_NUGGET)) {
    nugget = fit_double(fit, FIT_NUGGET);
  } else if (fit_has(fit, fit_eta_name)) {
    nugget = fit_double(fit, fit_eta_name);
  }

  const arma::uword n = X_train.n_rows;
  if (newdata.n_cols != X_train.n_cols) {
    Rcpp::stop("newdata must have the same number of columns as training data");
  }
  if (static_cast<arma::sword>(X_train.n_cols) != p) {
    Rcpp::stop("fit$p does not match training data columns");
  }
  if (!is_positive_finite(q)) Rcpp::stop("fit$q must be finite and positive");
  const double s = theta_scaling(theta, q);
  // Nothing can be predicted from an empty training set, and the weights
  // scale the columns one by one.
  if (n == 0) Rcpp::stop("fit$X_train must have at least one row");
  if (w.n_elem != X_train.n_cols) Rcpp::stop("fit$w must have one weight per training data column");

  arma::vec scores;
  if (interval_type != 0) {
    scores = fit_vec(fit, FIT_SCORES);
    if (!has_length(scores, n)) Rcpp::stop("scores length mismatch in fit object");
  }

  const arma::mat Xw_new = weighted_inputs(newdata, w);

  // Optional elements are used as stored when their sizes fit, rebuilt
  // otherwise. Stored matrices are read in place, without copies.
  Rcpp::NumericMatrix Xw_stored;
  bool xw_ok = false;
  if (fit_has(fit, FIT_XW_TRAIN)) {
    Xw_stored = fit_matrix(fit, FIT_XW_TRAIN);
    xw_ok = Xw_stored.nrow() == X_train_r.nrow() && Xw_stored.ncol() == X_train_r.ncol();
  }
  const arma::mat Xw_train =
      xw_ok ? arma::mat(Xw_stored.begin(), Xw_stored.nrow(), Xw_stored.ncol(), false, true)
            : weighted_inputs(X_train, w);

  Rcpp::NumericMatrix R_stored;
  arma::mat R_view;
  const arma::mat* R = nullptr;
  if (fit_has(fit, FIT_R)) {
    R_stored = fit_matrix(fit, FIT_R);
    if (static_cast<arma::uword>(R_stored.nrow()) == n &&
        static_cast<arma::uword>(R_stored.ncol()) == n) {
      R_view = arma::mat(R_stored.begin(), n, n, false, true);
      R = &R_view;
    }
  }
  arma::mat R_rebuilt;
  if (R == nullptr) {
    R_rebuilt = kernel_from_dist2(pairwise_dist2(Xw_train), theta, q);
    R_rebuilt.diag() += nugget;
    R = &R_rebuilt;
  }

  arma::vec d;
  if (fit_has(fit, FIT_D)) d = fit_vec(fit, FIT_D);
  if (!has_length(d, n)) d = s * base_d_vector(*R);

  // "Rd" is only length-tested: prediction needs dInv, v and b.
  arma::vec Rd, dInv, v, b;
  bool cache_ok = fit_has(fit, FIT_RD) && fit_has(fit, FIT_DINV) && fit_has(fit, FIT_V) &&
                  fit_has(fit, FIT_B);
  if (cache_ok) {
    Rd = fit_vec(fit, FIT_RD);
    dInv = fit_vec(fit, FIT_DINV);
    v = fit_vec(fit, FIT_V);
    b = fit_vec(fit, FIT_B);
    cache_ok = has_length(Rd, n) && has_length(dInv, n) && has_length(v, n) && has_length(b, n);
  }
  if (!cache_ok) {
    PredictionCache cache = build_prediction_cache(X_train, y_train, w, *R, d);
    dInv = std::move(cache.dInv);
    v = std::move(cache.v);
    b = std::move(cache.b);
  }

  // Unscaled kernel (theta^2 + D)^(-q) between new and training rows, in place.
  arma::mat Kstar = cross_dist2(Xw_new, Xw_train);
  const double theta2 = theta * theta;
  Kstar.transform([theta2, q](double x) { return std::pow(x + theta2, -q); });

  const arma::vec den = Kstar * d;
  const arma::vec num = Kstar * v;
  const arma::vec mean = num / den;

  if (interval_type == 0) {
    return Rcpp::List::create(Rcpp::Named("mean") = as_column(mean));
  }

  const IntervalInputs in{interval_type, alpha, score_quantile, nugget, s, *R, d, y_train,
                          scores, dInv, v, b, Kstar, den, num, mean};
  const PredictionIntervals iv = prediction_intervals(in);

  const std::size_t m = iv.intervals.size();
  Rcpp::List intervals(m);
  for (std::size_t i = 0; i < m; ++i) intervals[i] = intervals_to_matrix(iv.intervals[i]);
  return Rcpp::List::create(Rcpp::Named("mean") = as_column(mean),
                            Rcpp::Named("lower") = as_column(iv.lower),
                            Rcpp::Named("upper") = as_column(iv.upper),
                            Rcpp::Named("intervals") = intervals);
}
