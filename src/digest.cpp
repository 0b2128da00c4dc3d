// The digest of an R object's values (see tpx/digest.hpp), for the fit's
// integrity check: type, length, dimensions and values of vectors, names and
// elements of lists, recursively. Other attributes (names of a vector, a
// class) are left to the caller, which digests what it means to keep;
// objects other than vectors and lists count by their type alone: an external
// pointer (a session's kept factors) so that a fit read back from a file has
// the digest it was saved with.
#include "glue.h"

#include <tpx/digest.hpp>

namespace {

void digest_value(SEXP x, tpx::Digest& h) {
  const int type = TYPEOF(x);
  h.word(static_cast<std::uint64_t>(type));
  // functions, formulas, environments, external pointers: their type alone
  if (type != REALSXP && type != INTSXP && type != LGLSXP && type != STRSXP && type != VECSXP) {
    return;
  }
  const R_xlen_t n = Rf_xlength(x);
  h.word(static_cast<std::uint64_t>(n));
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (dim != R_NilValue && TYPEOF(dim) == INTSXP) {
    h.integers(INTEGER(dim), static_cast<std::size_t>(Rf_xlength(dim)));
  }
  switch (type) {
    case REALSXP: h.numbers(REAL(x), static_cast<std::size_t>(n)); break;
    case INTSXP: h.integers(INTEGER(x), static_cast<std::size_t>(n)); break;
    case LGLSXP: h.integers(LOGICAL(x), static_cast<std::size_t>(n)); break;
    case STRSXP:
      for (R_xlen_t i = 0; i < n; ++i) {
        SEXP s = STRING_ELT(x, i);
        if (s == NA_STRING) {
          h.word(0);
        } else {
          h.word(1);
          h.bytes(CHAR(s), static_cast<std::size_t>(LENGTH(s)));
        }
      }
      break;
    case VECSXP: {
      SEXP names = Rf_getAttrib(x, R_NamesSymbol);
      if (names != R_NilValue) digest_value(names, h);
      for (R_xlen_t i = 0; i < n; ++i) digest_value(VECTOR_ELT(x, i), h);
      break;
    }
    default:
      break;
  }
}

}  // namespace

// Sixteen hexadecimal digits for each element of the list `x`.
// [[Rcpp::export]]
Rcpp::CharacterVector tpx_digest_cpp(SEXP x) {
  if (TYPEOF(x) != VECSXP) Rcpp::stop("tpx_digest_cpp() digests the elements of a list");
  const R_xlen_t n = Rf_xlength(x);
  Rcpp::CharacterVector out(n);
  for (R_xlen_t i = 0; i < n; ++i) {
    tpx::Digest h;
    digest_value(VECTOR_ELT(x, i), h);
    out[i] = h.hex();
  }
  SEXP names = Rf_getAttrib(x, R_NamesSymbol);
  if (names != R_NilValue) out.attr("names") = names;
  return out;
}
