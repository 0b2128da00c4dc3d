// Leave-out statistics at given hyperparameters, with the standard deviation
// behind every score: what scoring rows at other hyperparameters needs.
#ifndef TPX_MODEL_LOO_HPP
#define TPX_MODEL_LOO_HPP

#include "../third_party.hpp"
#include <cmath>

#include "groups.hpp"
#include "kernel.hpp"
#include "statistics.hpp"

namespace tpx {

struct LeaveOutStatistics {
  arma::vec LOO_pred;
  arma::vec sigma;
  arma::vec scores;
  double loo_mse = 0.0;
};

// Tied rows of X are left out together, as in fitting.
inline LeaveOutStatistics leave_out_statistics(const arma::mat& X, const arma::vec& y, double q,
                                               const Hyperparameters& h,
                                               linalg::Options options = linalg::Options()) {
  const TieGroups groups = find_tie_groups(X);
  StatisticsWorkspace ws(X.n_rows, options);
  const ModelStatistics& S = compute_model_statistics(X, y, q, h, nullptr, ws, &groups);
  LeaveOutStatistics out;
  out.sigma = S.sd;
  out.LOO_pred = S.LOO_pred;
  out.scores = S.scores;
  out.loo_mse = S.loo_mse;
  return out;
}

}  // namespace tpx

#endif
