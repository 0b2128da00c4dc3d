// Kernel matrix, the d vector and the vectors derived from one Cholesky factor.
#ifndef TPX_KERNEL_H
#define TPX_KERNEL_H

#include "tpx_arma.h"

namespace tpx {

struct CholCacheVectors {
  arma::vec v;     // R^-1 r
  arma::vec b;     // diag(R^-1 diag(y) R)
  arma::vec dInv;  // diag(R^-1)
};

struct PredictionCache {
  arma::vec Rd;
  arma::vec dInv;
  arma::vec v;
  arma::vec b;
  arma::mat Xw;
};

arma::mat kernel_from_dist2(const arma::mat& D, double theta, double q);
arma::vec base_d_vector(const arma::mat& R);
double theta_scaling(double theta, double q);

// Upper factor U with R = U'U; throws "Cholesky failed".
arma::mat upper_cholesky(const arma::mat& R);

CholCacheVectors chol_cache_vectors(const arma::mat& U, const arma::mat& R,
                                    const arma::vec& y, const arma::vec& r);
PredictionCache build_prediction_cache(const arma::mat& X, const arma::vec& y,
                                       const arma::vec& w, const arma::mat& R,
                                       const arma::vec& d);

}  // namespace tpx

#endif
