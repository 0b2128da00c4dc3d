// Registered routine: the local scales behind the adaptive scores.
#include <cmath>

#include "args.h"
#include "glue.h"
#include "linalg_options.h"

// X: the scaled training inputs, w: the fit's weights, base: the absolute
// scores. bandwidth NA: chosen with one of `shrinks` by leave-one-out over
// `multipliers` (times the median nearest-neighbour distance, plus Inf) on the
// rows `targets` (1-based); otherwise used as given, with the one shrink given.
// "averaged" holds the scores whose local averages are the scales.
// [[Rcpp::export]]
Rcpp::List tpx_local_scale_cpp(SEXP X, SEXP w, SEXP base, SEXP multipliers, SEXP targets,
                               SEXP bandwidth, SEXP shrinks = R_NilValue) {
  const glue::MatrixArg Xa(X, "X");
  const glue::VectorArg wa(w, "w");
  const glue::VectorArg ba(base, "base");
  const glue::VectorArg ma(multipliers, "multipliers");
  const glue::VectorArg ta(targets, "targets");
  const double h = glue::number_arg(bandwidth, "bandwidth");
  const arma::vec sh = Rf_isNull(shrinks) ? arma::vec(1, arma::fill::zeros)
                                          : glue::VectorArg(shrinks, "shrinks").vec();
  const int threads = glue::linalg_options().threads;
  return glue::call_core([&] {
    const arma::mat& Xm = Xa.mat();
    const arma::uword n = Xm.n_rows;
    if (wa.vec().n_elem != Xm.n_cols) throw tpx::ArgumentError("w must have one weight per column of X");
    if (ba.vec().n_elem != n) throw tpx::ArgumentError("base must have one score per row of X");
    if (!ba.vec().is_finite() || (n > 0 && ba.vec().min() < 0.0)) {
      throw tpx::ArgumentError("base must hold finite nonnegative scores");
    }
    arma::uvec rows(ta.vec().n_elem);
    for (arma::uword k = 0; k < rows.n_elem; ++k) {
      const double t = ta.vec()[k];
      if (!(t >= 1.0 && t <= static_cast<double>(n) && t == std::floor(t))) {
        throw tpx::ArgumentError("targets must be row numbers of X");
      }
      rows[k] = static_cast<arma::uword>(t) - 1;
    }
    const arma::mat Xw = tpx::weighted_inputs(Xm, wa.vec());
    const arma::uvec id = tpx::training_group_ids(Xm);
    tpx::BandwidthChoice choice;
    if (std::isnan(h)) {
      choice = tpx::choose_bandwidth(Xw, ba.vec(), id, rows, ma.vec(), threads, sh);
    } else {
      if (!(h > 0.0)) throw tpx::ArgumentError("bandwidth must be positive");
      if (sh.n_elem != 1 || !(sh[0] >= 0.0 && sh[0] <= 1.0)) {
        throw tpx::ArgumentError("a given bandwidth needs one shrink in [0, 1]");
      }
      choice.bandwidth = h;
      choice.shrink = sh[0];
      choice.unit = NA_REAL;
    }
    const arma::vec averaged = tpx::shrunk_scores(ba.vec(), choice.shrink);
    const arma::vec scale = tpx::training_local_scales(Xw, averaged, id, choice.bandwidth, threads);
    return Rcpp::List::create(Rcpp::Named("bandwidth") = choice.bandwidth,
                              Rcpp::Named("shrink") = choice.shrink,
                              Rcpp::Named("unit") = choice.unit,
                              Rcpp::Named("grid") = Rcpp::NumericVector(choice.grid.begin(), choice.grid.end()),
                              Rcpp::Named("loss") = Rcpp::NumericVector(choice.loss.begin(), choice.loss.end()),
                              Rcpp::Named("losses") = Rcpp::wrap(choice.losses),
                              Rcpp::Named("scale") = Rcpp::NumericVector(scale.begin(), scale.end()),
                              Rcpp::Named("averaged") = Rcpp::NumericVector(averaged.begin(), averaged.end()));
  });
}
