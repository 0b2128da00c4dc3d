// The fit object's layout, defined once for the writer (fitting) and the
// reader (prediction) so that the two cannot drift apart.
#ifndef TPX_FIT_OBJECT_H
#define TPX_FIT_OBJECT_H

#include <RcppArmadillo.h>

namespace tpx {

enum FitIndex {
  FIT_W = 0, FIT_THETA, FIT_NUGGET, FIT_Q, FIT_NOISE, FIT_LOO_PRED, FIT_SCORES,
  FIT_R, FIT_D, FIT_RD, FIT_DINV, FIT_V, FIT_B, FIT_XW_TRAIN, FIT_MU,
  FIT_X_TRAIN, FIT_Y_TRAIN, FIT_P, FIT_SIZE
};

enum class FitShape {
  Scalar,  // length-1 vector
  Plain,   // numeric(p) without "dim"
  Column,  // n x 1 matrix
  Matrix   // keeps its dimensions
};

struct FitElement {
  const char* name;
  int sexptype;  // REALSXP, LGLSXP or INTSXP
  FitShape shape;
};

extern const FitElement fit_layout[FIT_SIZE];

inline const char* fit_name(FitIndex i) { return fit_layout[i].name; }

// Everything the writer stores, in plain C++ types.
struct FitValues {
  arma::vec w;
  double theta = 0.0;
  double nugget = 0.0;
  double q = 0.0;
  bool noise = false;
  arma::vec LOO_pred;
  arma::vec scores;
  arma::mat R;
  arma::vec d;
  arma::vec Rd;
  arma::vec dInv;
  arma::vec v;
  arma::vec b;
  arma::mat Xw_train;
  double mu = 0.0;
  arma::mat X_train;
  arma::vec y_train;
  int p = 0;
};

Rcpp::List write_fit_object(const FitValues& values);

// Column vectors reach R as n x 1 double matrices.
Rcpp::NumericMatrix as_column(const arma::vec& x);

// Reader helpers. Elements are found by exact name, first match; positions
// are never relied on, since R code may hand back a changed or trimmed list.

// Older fit objects carry the nugget under this name.
extern const char* const fit_eta_name;

// Index of the first element called `name`, or -1 when there is none.
R_xlen_t fit_find(const Rcpp::List& fit, const char* name);
inline bool fit_has(const Rcpp::List& fit, const char* name) { return fit_find(fit, name) >= 0; }
inline bool fit_has(const Rcpp::List& fit, FitIndex i) { return fit_has(fit, fit_name(i)); }

// The element itself; a missing one fails with the binding layer's index
// error naming it.
SEXP fit_get(const Rcpp::List& fit, const char* name);

// Typed reads with the binding layer's conversions and messages.
int fit_int(const Rcpp::List& fit, FitIndex i);
double fit_double(const Rcpp::List& fit, const char* name);
inline double fit_double(const Rcpp::List& fit, FitIndex i) { return fit_double(fit, fit_name(i)); }
bool fit_bool(const Rcpp::List& fit, FitIndex i);
arma::vec fit_vec(const Rcpp::List& fit, FitIndex i);
// A double matrix sharing R's memory when the element is stored as double;
// the caller keeps it alive while views on it are in use.
Rcpp::NumericMatrix fit_matrix(const Rcpp::List& fit, FitIndex i);

}  // namespace tpx

#endif
