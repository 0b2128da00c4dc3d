// The vectors prediction needs besides R and d: Rd, and v, b and dInv from
// one factorisation of R.
#ifndef TPX_MODEL_PREDICTION_CACHE_HPP
#define TPX_MODEL_PREDICTION_CACHE_HPP

#include <armadillo>
#include <utility>

#include "kernel.hpp"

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
                                              const arma::vec& d) {
  const arma::mat U = upper_cholesky(R);
  PredictionCache out;
  out.Rd = R * d;
  const arma::vec r = y % out.Rd;
  CholCacheVectors cv = chol_cache_vectors(U, R, y, r);
  out.dInv = std::move(cv.dInv);
  out.v = std::move(cv.v);
  out.b = std::move(cv.b);
  return out;
}

}  // namespace tpx

#endif
