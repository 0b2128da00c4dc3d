// The fit object: written once by fitting, read once by prediction. Both
// follow one layout table, so the two cannot drift apart.
#ifndef TPX_FIT_OBJECT_H
#define TPX_FIT_OBJECT_H

#include "glue.h"

namespace glue {

// R: the fit's n x n matrix, already in R's memory, or NULL when the fit
// object holds none.
Rcpp::List write_fit_object(const tpx::FitResult& f, SEXP R);

// Reads a fit object (any list, as R code may hand back a changed or trimmed
// one) on construction: elements by exact name, first match, never by
// position; a missing required one is an error naming it. Matrices are viewed in R's memory, so the reader must outlive the
// StoredFit it hands out.
class FitReader {
 public:
  FitReader(const Rcpp::List& fit, bool need_scores);
  FitReader(const FitReader&) = delete;
  FitReader& operator=(const FitReader&) = delete;

  tpx::StoredFit stored() const;

 private:
  Rcpp::List fit_;
  int p_;
  Rcpp::NumericMatrix X_r_;
  arma::mat X_;
  arma::vec y_, w_;
  double theta_, q_, nugget_;
  bool has_scores_, has_Xw_, has_R_, has_d_, has_cache_;
  arma::vec scores_;
  Rcpp::NumericMatrix Xw_r_, R_r_;
  arma::mat Xw_, R_;
  arma::vec d_, Rd_, dInv_, v_, b_;
};

}  // namespace glue

#endif
