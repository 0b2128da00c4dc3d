// Leave-one-out statistics of one set of hyperparameters.
#ifndef TPX_STATISTICS_H
#define TPX_STATISTICS_H

#include "distances.h"
#include "tpx_arma.h"

namespace tpx {

struct ModelStatistics {
  arma::mat R;
  arma::vec d;
  arma::vec Rd;
  arma::vec dInv;
  arma::vec v;
  arma::vec b;
  double mu;
  arma::vec LOO_pred;
  arma::vec scores;
  double loo_mse;
};

// cache may be null; when given it must have been built from this X.
ModelStatistics compute_model_statistics(const arma::mat& X, const arma::vec& y,
                                         double q, double theta, double nugget,
                                         const arma::vec& w,
                                         const DimensionCache* cache);

}  // namespace tpx

#endif
