/*
 * Turns raw R values into C++ numbers, flags, vectors, matrices and lists for the registered
 * routines. A value of the wrong type or length ends in refuse(), which raises an R error naming
 * the argument. Factors, dates and times, which R stores as plain numbers, are screened out by
 * plain_numeric(), which the numeric converters share.
 */
#include "args.h"

#include <cmath>
#include <string>

namespace glue {

namespace {

[[noreturn]] void refuse(const char* name, const char* what) {
  Rcpp::stop(std::string("'") + name + "' must be " + what);
}

bool plain_numeric(SEXP x) {
  return (TYPEOF(x) == REALSXP || TYPEOF(x) == INTSXP) && !Rf_isFactor(x) &&
         !Rf_inherits(x, "difftime") && !Rf_inherits(x, "Date") && !Rf_inherits(x, "POSIXct");
}

}  // namespace

MatrixArg::MatrixArg(SEXP x, const char* name) {
  const bool ok = (plain_numeric(x) || TYPEOF(x) == LGLSXP) && Rf_isMatrix(x);
  if (!ok) refuse(name, "a numeric matrix");
  const int nr = Rf_nrows(x), nc = Rf_ncols(x);
  data_ = Rcpp::NumericVector(x);  // no copy when x is double
  mat_ = arma::mat(data_.begin(), static_cast<arma::uword>(nr), static_cast<arma::uword>(nc),
                   false, true);
}

VectorArg::VectorArg(SEXP x, const char* name) {
  if (!plain_numeric(x)) refuse(name, "a numeric vector");
  if (Rf_isMatrix(x) && Rf_ncols(x) != 1) refuse(name, "a numeric vector");
  data_ = Rcpp::NumericVector(x);
  vec_ = arma::vec(data_.begin(), static_cast<arma::uword>(Rf_xlength(x)), false, true);
}

double number_arg(SEXP x, const char* name) {
  if (Rf_xlength(x) != 1) refuse(name, "a single number");
  // A break leads to the refusal below. Factors and dates take it, and so do TRUE and FALSE, since
  // only a logical NA counts as a number here.
  switch (TYPEOF(x)) {
    case REALSXP:
      if (!plain_numeric(x)) break;
      return REAL(x)[0];
    case INTSXP:
      if (!plain_numeric(x)) break;
      // R keeps an integer NA as the smallest int, so without this test it would pass as
      // -2147483648.
      return INTEGER(x)[0] == NA_INTEGER ? NAN : INTEGER(x)[0];
    case LGLSXP:
      if (LOGICAL(x)[0] == NA_LOGICAL) return NAN;
      break;
    default:
      break;
  }
  refuse(name, "a single number");
}

bool flag_arg(SEXP x, const char* name) {
  if (TYPEOF(x) != LGLSXP || Rf_xlength(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL) {
    refuse(name, "TRUE or FALSE");
  }
  return LOGICAL(x)[0] != 0;
}

int integer_arg(SEXP x, const char* name, int lo, int hi) {
  const std::string what = "a whole number from " + std::to_string(lo) + " to " +
                           std::to_string(hi);
  // NaN fails the comparisons below, so a wrong type, a wrong length and NA share one refusal;
  // 3.99 fails too, as its floor is 3.
  double v = NAN;
  if (Rf_xlength(x) == 1 && plain_numeric(x)) {
    v = TYPEOF(x) == INTSXP ? (INTEGER(x)[0] == NA_INTEGER ? NAN : INTEGER(x)[0]) : REAL(x)[0];
  }
  if (!(v >= lo && v <= hi && v == std::floor(v))) refuse(name, what.c_str());
  return static_cast<int>(v);
}

Rcpp::List list_arg(SEXP x, const char* name) {
  if (Rf_isNull(x)) return Rcpp::List();
  if (TYPEOF(x) != VECSXP) refuse(name, "a list");
  return Rcpp::List(x);
}

}  // namespace glue
