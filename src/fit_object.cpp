#include "fit_object.h"

#include <climits>
#include <cmath>

#include "args.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace glue {

namespace {

enum class Shape {
  Scalar,  // length-1 vector
  Plain,   // numeric(p) without "dim"
  Column,  // n x 1 matrix
  Matrix   // keeps its dimensions
};

struct Element {
  const char* name;
  int sexptype;  // REALSXP, LGLSXP or INTSXP
  Shape shape;
};

// The R list, element by element.
const Element layout[] = {
  {"w", REALSXP, Shape::Plain},
  {"theta", REALSXP, Shape::Scalar},
  {"nugget", REALSXP, Shape::Scalar},
  {"q", REALSXP, Shape::Scalar},
  {"noise", LGLSXP, Shape::Scalar},
  {"LOO_pred", REALSXP, Shape::Column},
  {"scores", REALSXP, Shape::Column},
  {"R", REALSXP, Shape::Matrix},
  {"d", REALSXP, Shape::Column},
  {"Rd", REALSXP, Shape::Column},
  {"dInv", REALSXP, Shape::Column},
  {"v", REALSXP, Shape::Column},
  {"b", REALSXP, Shape::Column},
  {"Xw_train", REALSXP, Shape::Matrix},
  {"mu", REALSXP, Shape::Scalar},
  {"X_train", REALSXP, Shape::Matrix},
  {"y_train", REALSXP, Shape::Column},
  {"p", INTSXP, Shape::Scalar},
};
const int kSize = sizeof(layout) / sizeof(layout[0]);
const int kMatrix = 7;  // "R", written straight into R's memory by the fit

SEXP matrix(const arma::mat& x) {
  Rcpp::NumericMatrix out(static_cast<int>(x.n_rows), static_cast<int>(x.n_cols));
  std::copy(x.begin(), x.end(), out.begin());
  return out;
}

SEXP element(const tpx::FitResult& f, int i) {
  switch (i) {
    case 0: return Rcpp::NumericVector(f.hyper.w.begin(), f.hyper.w.end());
    case 1: return Rcpp::NumericVector::create(f.hyper.theta);
    case 2: return Rcpp::NumericVector::create(f.hyper.nugget);
    case 3: return Rcpp::NumericVector::create(f.q);
    case 4: return Rcpp::LogicalVector::create(f.noise);
    case 5: return as_column(f.stats.LOO_pred);
    case 6: return as_column(f.stats.scores);
    case 8: return as_column(f.stats.d);
    case 9: return as_column(f.stats.Rd);
    case 10: return as_column(f.stats.dInv);
    case 11: return as_column(f.stats.v);
    case 12: return as_column(f.stats.b);
    case 13: return matrix(f.Xw_train);
    case 14: return Rcpp::NumericVector::create(f.stats.mu);
    case 15: return matrix(f.X_train);
    case 16: return as_column(f.y_train);
    case 17: return Rcpp::IntegerVector::create(f.p);
  }
  throw std::logic_error("fit object layout has no element " + std::to_string(i));
}

// Older fit objects carry the nugget under this name.
const char* const kEtaName = "eta";

// Index of the first element called `name`, or -1 when there is none.
R_xlen_t find(const Rcpp::List& fit, const char* name) {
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

bool has(const Rcpp::List& fit, const char* name) { return find(fit, name) >= 0; }

SEXP get(const Rcpp::List& fit, const char* name) {
  const R_xlen_t i = find(fit, name);
  if (i < 0) Rcpp::stop(std::string("the fit object has no element '") + name + "'");
  return VECTOR_ELT(fit, i);
}

// Elements converted by hand, so a malformed one is named in the message
// ("'fit$theta' must be a single number") rather than described by a
// converter's internal text.
std::string label(const char* name) { return std::string("fit$") + name; }

template <typename T>
T read(const Rcpp::List& fit, const char* name);

template <>
double read<double>(const Rcpp::List& fit, const char* name) {
  return number_arg(get(fit, name), label(name).c_str());
}

template <>
int read<int>(const Rcpp::List& fit, const char* name) {
  return integer_arg(get(fit, name), label(name).c_str(), 0, INT_MAX);
}

template <>
bool read<bool>(const Rcpp::List& fit, const char* name) {
  return flag_arg(get(fit, name), label(name).c_str());
}

template <>
arma::vec read<arma::vec>(const Rcpp::List& fit, const char* name) {
  return VectorArg(get(fit, name), label(name).c_str()).vec();
}

// An optional vector: empty when absent.
arma::vec read_optional(const Rcpp::List& fit, const char* name) {
  return has(fit, name) ? read<arma::vec>(fit, name) : arma::vec();
}

Rcpp::NumericMatrix read_matrix(const Rcpp::List& fit, const char* name) {
  const SEXP x = get(fit, name);
  if (!((TYPEOF(x) == REALSXP || TYPEOF(x) == INTSXP) && Rf_isMatrix(x))) {
    Rcpp::stop("'" + label(name) + "' must be a numeric matrix");
  }
  return Rcpp::NumericMatrix(x);
}

// Values a fit object can only hold when it has been changed by hand; the
// size checks follow in the core.
void check_values(const arma::mat& X, const arma::vec& y, const arma::vec& w, double nugget,
                  const arma::vec* scores) {
  if (!X.is_finite() || !y.is_finite()) {
    Rcpp::stop("'fit$X_train' and 'fit$y_train' must be finite");
  }
  if (!(nugget >= 0.0 && std::isfinite(nugget))) {
    Rcpp::stop("'fit$nugget' must be finite and nonnegative");
  }
  if (w.n_elem > 0 && (!w.is_finite() || w.min() < 0.0 || std::abs(arma::accu(w) - 1.0) > 1e-8)) {
    Rcpp::stop("'fit$w' must be nonnegative weights summing to 1");
  }
  // An infinite score (a zero leave-one-out variance) is a valid, unbounded one.
  if (scores != nullptr && scores->n_elem > 0 && (scores->has_nan() || scores->min() < 0.0)) {
    Rcpp::stop("'fit$scores' must be nonnegative numbers");
  }
}

// A view of R's memory, without a copy.
arma::mat view(const Rcpp::NumericMatrix& m) {
  return arma::mat(const_cast<double*>(m.begin()), m.nrow(), m.ncol(), false, true);
}

// q as stored, else the default of fitting (p/2 with noise, (p+1)/2 without),
// else p.
double read_q(const Rcpp::List& fit, int p) {
  if (has(fit, "q")) return read<double>(fit, "q");
  if (has(fit, "noise")) return read<bool>(fit, "noise") ? p * 0.5 : (p + 1.0) * 0.5;
  return p;
}

double read_nugget(const Rcpp::List& fit) {
  if (has(fit, "nugget")) return read<double>(fit, "nugget");
  if (has(fit, kEtaName)) return read<double>(fit, kEtaName);
  return 0.0;
}

}  // namespace

Rcpp::NumericMatrix as_column(const arma::vec& x) {
  Rcpp::NumericMatrix out(static_cast<int>(x.n_elem), 1);
  std::copy(x.begin(), x.end(), out.begin());
  return out;
}

Rcpp::List write_fit_object(const tpx::FitResult& f, SEXP R) {
  const bool has_R = !Rf_isNull(R);
  const int size = has_R ? kSize : kSize - 1;
  Rcpp::List out(size);
  Rcpp::CharacterVector names(size);
  for (int i = 0, k = 0; i < kSize; ++i) {
    if (i == kMatrix && !has_R) continue;
    Rcpp::RObject x = i == kMatrix ? R : element(f, i);
    if (TYPEOF(x) != layout[i].sexptype) {
      throw std::logic_error(std::string("fit object element has the wrong type: ") + layout[i].name);
    }
    out[k] = x;
    names[k++] = layout[i].name;
  }
  out.attr("names") = names;
  return out;
}

// Members are read in declaration order, which is the order of the checks.
FitReader::FitReader(const Rcpp::List& fit, bool need_scores)
    : fit_(fit),
      p_(read<int>(fit, "p")),
      X_r_(read_matrix(fit, "X_train")),
      X_(view(X_r_)),
      y_(read<arma::vec>(fit, "y_train")),
      w_(read<arma::vec>(fit, "w")),
      theta_(read<double>(fit, "theta")),
      q_(read_q(fit, p_)),
      nugget_(read_nugget(fit)),
      has_scores_(need_scores),
      has_Xw_(has(fit, "Xw_train")),
      has_R_(has(fit, "R")),
      has_d_(has(fit, "d")),
      has_cache_(has(fit, "Rd") && has(fit, "dInv") && has(fit, "v") && has(fit, "b")) {
  if (has_scores_) scores_ = read<arma::vec>(fit, "scores");
  if (has_Xw_) {
    Xw_r_ = read_matrix(fit, "Xw_train");
    Xw_ = view(Xw_r_);
  }
  if (has_R_) {
    R_r_ = read_matrix(fit, "R");
    R_ = view(R_r_);
  }
  if (has_d_) d_ = read<arma::vec>(fit, "d");
  if (has_cache_) {
    Rd_ = read<arma::vec>(fit, "Rd");
    dInv_ = read<arma::vec>(fit, "dInv");
    v_ = read<arma::vec>(fit, "v");
    b_ = read<arma::vec>(fit, "b");
  }
  check_values(X_, y_, w_, nugget_, has_scores_ ? &scores_ : nullptr);
}

tpx::StoredFit FitReader::stored() const {
  return tpx::StoredFit{p_, X_, y_, w_, theta_, q_, nugget_,
                        has_scores_ ? &scores_ : nullptr,
                        has_Xw_ ? &Xw_ : nullptr,
                        has_R_ ? &R_ : nullptr,
                        has_d_ ? &d_ : nullptr,
                        has_cache_ ? &Rd_ : nullptr,
                        has_cache_ ? &dInv_ : nullptr,
                        has_cache_ ? &v_ : nullptr,
                        has_cache_ ? &b_ : nullptr};
}

}  // namespace glue

// Registered routine: the layout table, for the R side and the tests, which
// read the element names from here rather than keep lists of their own.
// [[Rcpp::export]]
Rcpp::List tpx_fit_layout_cpp() {
  Rcpp::CharacterVector name(glue::kSize), type(glue::kSize), shape(glue::kSize);
  const char* const shapes[] = {"scalar", "plain", "column", "matrix"};
  for (int i = 0; i < glue::kSize; ++i) {
    const glue::Element& e = glue::layout[i];
    name[i] = e.name;
    type[i] = e.sexptype == REALSXP ? "double" : e.sexptype == LGLSXP ? "logical" : "integer";
    shape[i] = shapes[static_cast<int>(e.shape)];
  }
  return Rcpp::List::create(Rcpp::Named("name") = name, Rcpp::Named("type") = type,
                            Rcpp::Named("shape") = shape);
}
