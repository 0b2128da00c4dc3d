// Arguments of the registered routines, converted from SEXP by hand so that a
// wrong one is refused with a message naming it ("'X' must be a numeric
// matrix") rather than with a converter's internal text, and never coerced
// into something else (NA into TRUE, 3.99 into 3, a factor into its codes).
#ifndef TPX_ARGS_H
#define TPX_ARGS_H

#include <RcppArmadillo.h>

namespace glue {

// A double, integer or logical matrix, viewed in R's memory when it is
// double. Kept alive by the object, so it must outlive the uses of mat().
class MatrixArg {
 public:
  MatrixArg(SEXP x, const char* name);
  const arma::mat& mat() const { return mat_; }

 private:
  Rcpp::NumericVector data_;
  arma::mat mat_;
};

// A double or integer vector (a one-column matrix too), not a factor.
class VectorArg {
 public:
  VectorArg(SEXP x, const char* name);
  const arma::vec& vec() const { return vec_; }

 private:
  Rcpp::NumericVector data_;
  arma::vec vec_;
};

// One number; NA (of any atomic type) gives NaN, which means "not given".
double number_arg(SEXP x, const char* name);

// TRUE or FALSE; NA, numbers and longer vectors are refused.
bool flag_arg(SEXP x, const char* name);

// A whole number within [lo, hi], given as an integer or a double.
int integer_arg(SEXP x, const char* name, int lo, int hi);

// A list (R_NilValue counts as an empty one).
Rcpp::List list_arg(SEXP x, const char* name);

}  // namespace glue

#endif
