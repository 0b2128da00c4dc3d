// Registered routines: the local scales behind the adaptive scores.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "args.h"
#include "glue.h"
#include "linalg_options.h"

#include <tpx/local/parts.hpp>

namespace {

// A whole number of neighbours >= 1.
arma::uword neighbours_arg(SEXP neighbours) {
  if (Rf_isNull(neighbours)) Rcpp::stop("'neighbours' must be a whole number of at least 1");
  const double k = glue::number_arg(neighbours, "neighbours");
  if (!(k >= 1.0 && k == std::floor(k) && k < 4294967296.0)) {
    Rcpp::stop("'neighbours' must be a whole number of at least 1");
  }
  return static_cast<arma::uword>(k);
}

// A hash of the bits of X, w and k: which training rows a kept search
// serves (a collision of 64-bit hashes of different fits is not a risk).
std::uint64_t rows_key(const arma::mat& X, const arma::vec& w, arma::uword k) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ (static_cast<std::uint64_t>(X.n_rows) * 31 + X.n_cols) ^
                    (static_cast<std::uint64_t>(k) << 40);
  const auto mix = [&h](double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    h = tpx::local::detail::mix64(h ^ b) + 0x9E3779B97F4A7C15ULL;
  };
  for (const double x : X) mix(x);
  for (const double x : w) mix(x);
  return h;
}

// The last fit's neighbour search over its training rows, kept for the
// session as a local fit keeps its factors: the tree over a million rows
// takes seconds, which every adaptive prediction from the fit, even of a
// few rows, would spend again. One fit's at a time, O(n p) numbers.
const tpx::NearRows& kept_near_rows(const arma::mat& X, const arma::vec& w, arma::uword k) {
  static std::uint64_t key = 0;
  static std::unique_ptr<tpx::NearRows> kept;
  const std::uint64_t now = rows_key(X, w, k);
  if (!kept || now != key) {
    kept.reset();
    kept = std::make_unique<tpx::NearRows>(X, w, k);
    key = now;
  }
  return *kept;
}

// Both routines: every training row's scale over all rows (k = 0) or over
// its k nearest.
Rcpp::List local_scales(SEXP X, SEXP w, SEXP base, SEXP multipliers, SEXP targets,
                        SEXP bandwidth, SEXP shrinks, arma::uword k) {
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
    for (arma::uword t = 0; t < rows.n_elem; ++t) {
      const double r = ta.vec()[t];
      if (!(r >= 1.0 && r <= static_cast<double>(n) && r == std::floor(r))) {
        throw tpx::ArgumentError("targets must be row numbers of X");
      }
      rows[t] = static_cast<arma::uword>(r) - 1;
    }
    if (!std::isnan(h)) {
      if (!(h > 0.0)) throw tpx::ArgumentError("bandwidth must be positive");
      if (sh.n_elem != 1 || !(sh[0] >= 0.0 && sh[0] <= 1.0)) {
        throw tpx::ArgumentError("a given bandwidth needs one shrink in [0, 1]");
      }
    }
    tpx::BandwidthChoice choice;
    choice.bandwidth = h;
    choice.shrink = std::isnan(h) ? 0.0 : sh[0];
    choice.unit = NA_REAL;
    arma::vec averaged, scale;
    if (k == 0) {
      const arma::mat Xw = tpx::weighted_inputs(Xm, wa.vec());
      const arma::uvec id = tpx::training_group_ids(Xm);
      if (std::isnan(h)) choice = tpx::choose_bandwidth(Xw, ba.vec(), id, rows, ma.vec(), threads, sh);
      averaged = tpx::shrunk_scores(ba.vec(), choice.shrink);
      scale = tpx::training_local_scales(Xw, averaged, id, choice.bandwidth, threads);
    } else {
      const tpx::NearRows near(Xm, wa.vec(), k);
      if (std::isnan(h)) choice = tpx::choose_near_bandwidth(near, ba.vec(), rows, ma.vec(), threads, sh);
      averaged = tpx::shrunk_scores(ba.vec(), choice.shrink);
      scale = tpx::near_training_scales(near, averaged, choice.bandwidth, threads);
    }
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

}  // namespace

// X: the scaled training inputs, w: the fit's weights, base: the absolute
// scores. bandwidth NA: chosen with one of `shrinks` by leave-one-out over
// `multipliers` (times the median nearest-neighbour distance, plus Inf) on the
// rows `targets` (1-based); otherwise used as given, with the one shrink given.
// "averaged" holds the scores whose local averages are the scales.
// [[Rcpp::export]]
Rcpp::List tpx_local_scale_cpp(SEXP X, SEXP w, SEXP base, SEXP multipliers, SEXP targets,
                               SEXP bandwidth, SEXP shrinks = R_NilValue) {
  return local_scales(X, w, base, multipliers, targets, bandwidth, shrinks, 0);
}

// The same with every scale averaged over the `neighbours` nearest rows
// (outside a training row's tie group), for fits of many rows.
// [[Rcpp::export]]
Rcpp::List tpx_near_scale_cpp(SEXP X, SEXP w, SEXP base, SEXP multipliers, SEXP targets,
                              SEXP bandwidth, SEXP shrinks, SEXP neighbours) {
  const arma::uword k = neighbours_arg(neighbours);
  return local_scales(X, w, base, multipliers, targets, bandwidth, shrinks, k);
}

// The scale with every training row at each row of `points` (scaled inputs
// as X), over its `neighbours` nearest rows; `averaged` as returned above.
// [[Rcpp::export]]
Rcpp::NumericVector tpx_near_scale_at_cpp(SEXP X, SEXP w, SEXP averaged, SEXP bandwidth,
                                          SEXP neighbours, SEXP points) {
  const glue::MatrixArg Xa(X, "X");
  const glue::VectorArg wa(w, "w");
  const glue::VectorArg aa(averaged, "averaged");
  const glue::MatrixArg Pa(points, "points");
  const double h = glue::number_arg(bandwidth, "bandwidth");
  const arma::uword k = neighbours_arg(neighbours);
  const int threads = glue::linalg_options().threads;
  const arma::vec scale = glue::call_core([&] {
    const arma::mat& Xm = Xa.mat();
    if (wa.vec().n_elem != Xm.n_cols || Pa.mat().n_cols != Xm.n_cols) {
      throw tpx::ArgumentError("w and points must have one weight and column per column of X");
    }
    if (aa.vec().n_elem != Xm.n_rows || !aa.vec().is_finite() ||
        (aa.vec().n_elem && aa.vec().min() < 0.0)) {
      throw tpx::ArgumentError("averaged must hold one finite nonnegative score per row of X");
    }
    if (!(h > 0.0)) throw tpx::ArgumentError("bandwidth must be positive");
    if (!Pa.mat().is_finite()) throw tpx::ArgumentError("points must be finite");
    return tpx::near_point_scales(kept_near_rows(Xm, wa.vec(), k), aa.vec(), h,
                                  tpx::weighted_inputs(Pa.mat(), wa.vec()), threads);
  });
  return Rcpp::NumericVector(scale.begin(), scale.end());
}
