#include "fit_object.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tpx {

const FitElement fit_layout[FIT_SIZE] = {
  {"w", REALSXP, FitShape::Plain},
  {"theta", REALSXP, FitShape::Scalar},
  {"nugget", REALSXP, FitShape::Scalar},
  {"q", REALSXP, FitShape::Scalar},
  {"noise", LGLSXP, FitShape::Scalar},
  {"LOO_pred", REALSXP, FitShape::Column},
  {"scores", REALSXP, FitShape::Column},
  {"R", REALSXP, FitShape::Matrix},
  {"d", REALSXP, FitShape::Column},
  {"Rd", REALSXP, FitShape::Column},
  {"dInv", REALSXP, FitShape::Column},
  {"v", REALSXP, FitShape::Column},
  {"b", REALSXP, FitShape::Column},
  {"Xw_train", REALSXP, FitShape::Matrix},
  {"mu", REALSXP, FitShape::Scalar},
  {"X_train", REALSXP, FitShape::Matrix},
  {"y_train", REALSXP, FitShape::Column},
  {"p", INTSXP, FitShape::Scalar},
};

Rcpp::NumericMatrix as_column(const arma::vec& x) {
  Rcpp::NumericMatrix out(static_cast<int>(x.n_elem), 1);
  std::copy(x.begin(), x.end(), out.begin());
  return out;
}

namespace {

SEXP matrix(const arma::mat& x) {
  Rcpp::NumericMatrix out(static_cast<int>(x.n_rows), static_cast<int>(x.n_cols));
  std::copy(x.begin(), x.end(), out.begin());
  return out;
}

SEXP element(const FitValues& f, int i) {
  switch (i) {
    case FIT_W: return Rcpp::NumericVector(f.w.begin(), f.w.end());
    case FIT_THETA: return Rcpp::NumericVector::create(f.theta);
    case FIT_NUGGET: return Rcpp::NumericVector::create(f.nugget);
    case FIT_Q: return Rcpp::NumericVector::create(f.q);
    case FIT_NOISE: return Rcpp::LogicalVector::create(f.noise);
    case FIT_LOO_PRED: return as_column(f.LOO_pred);
    case FIT_SCORES: return as_column(f.scores);
    case FIT_R: return matrix(f.R);
    case FIT_D: return as_column(f.d);
    case FIT_RD: return as_column(f.Rd);
    case FIT_DINV: return as_column(f.dInv);
    case FIT_V: return as_column(f.v);
    case FIT_B: return as_column(f.b);
    case FIT_XW_TRAIN: return matrix(f.Xw_train);
    case FIT_MU: return Rcpp::NumericVector::create(f.mu);
    case FIT_X_TRAIN: return matrix(f.X_train);
    case FIT_Y_TRAIN: return as_column(f.y_train);
    case FIT_P: return Rcpp::IntegerVector::create(f.p);
  }
  throw std::logic_error("fit object layout has no element " + std::to_string(i));
}

}  // namespace

Rcpp::List write_fit_object(const FitValues& values) {
  Rcpp::List out(FIT_SIZE);
  Rcpp::CharacterVector names(FIT_SIZE);
  for (int i = 0; i < FIT_SIZE; ++i) {
    Rcpp::RObject x = element(values, i);
    if (TYPEOF(x) != fit_layout[i].sexptype) {
      throw std::logic_error(std::string("fit object element has the wrong type: ") + fit_layout[i].name);
    }
    out[i] = x;
    names[i] = fit_layout[i].name;
  }
  out.attr("names") = names;
  return out;
}

const char* const fit_eta_name = "eta";

R_xlen_t fit_find(const Rcpp::List& fit, const char* name) {
  // A user's as.list method may hand back an atomic vector; VECTOR_ELT on it
  // would raise an R error that jumps over this call's destructors.
  if (TYPEOF(fit) != VECSXP) return -1;
  SEXP names = Rf_getAttrib(fit, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return -1;
  const R_xlen_t n = std::min(Rf_xlength(names), Rf_xlength(fit));
  for (R_xlen_t i = 0; i < n; ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return i;
  }
  return -1;
}

SEXP fit_get(const Rcpp::List& fit, const char* name) {
  const R_xlen_t i = fit_find(fit, name);
  if (i < 0) throw Rcpp::index_out_of_bounds("Index out of bounds: [index='%s'].", name);
  return VECTOR_ELT(fit, i);
}

int fit_int(const Rcpp::List& fit, FitIndex i) {
  return Rcpp::as<int>(fit_get(fit, fit_name(i)));
}

double fit_double(const Rcpp::List& fit, const char* name) {
  return Rcpp::as<double>(fit_get(fit, name));
}

bool fit_bool(const Rcpp::List& fit, FitIndex i) {
  return Rcpp::as<bool>(fit_get(fit, fit_name(i)));
}

arma::vec fit_vec(const Rcpp::List& fit, FitIndex i) {
  return Rcpp::as<arma::vec>(fit_get(fit, fit_name(i)));
}

Rcpp::NumericMatrix fit_matrix(const Rcpp::List& fit, FitIndex i) {
  return Rcpp::NumericMatrix(fit_get(fit, fit_name(i)));
}

}  // namespace tpx
