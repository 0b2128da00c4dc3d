// The vectors prediction needs besides R and d: Rd, and v, b and dInv from
// one factorisation of R.
#ifndef TPX_MODEL_PREDICTION_CACHE_HPP
#define TPX_MODEL_PREDICTION_CACHE_HPP

#include "../third_party.hpp"

#include "../errors.hpp"
#include "../linalg/linalg.hpp"
#include "loo.hpp"

namespace tpx {

struct PredictionCache {
  arma::vec Rd;
  arma::vec dInv;
  arma::vec v;
  arma::vec b;
};

// For a fit object that lacks the cached vectors; a fit takes them from its
// final statistics instead, which computed the same thing.
inline PredictionCache build_prediction_cache(const arma::vec& y, const arma::mat& R,
                                              const arma::vec& d,
                                              linalg::Options options = linalg::Options()) {
  if (!R.is_square() || R.n_rows != y.n_elem || R.n_rows != d.n_elem) {
    throw NumericalError("prediction cache dimension mismatch");
  }
  PredictionCache out;
  out.Rd = R * d;
  const arma::vec r = y % out.Rd;
  const arma::vec r_diag = R.diag();
  arma::mat K = R;
  linalg::Workspace scratch(R.n_rows);
  const int threads = linalg::usable_threads(options.threads);
  if (!linalg::cholesky(K, options.backend, threads, scratch) ||
      !linalg::inverse_from_factor(K, options.backend, threads, scratch)) {
    throw NumericalError("Cholesky failed");
  }
  loo_vectors_from_inverse(K, r_diag, y, r, out.v, out.b, out.dInv);
  if (needs_refinement(R.n_rows, r_diag.min() - 1.0)) {
    arma::vec residual, correction;
    refine_solution(K, r_diag, r, out.v, residual, correction);
  }
  return out;
}

}  // namespace tpx

#endif
