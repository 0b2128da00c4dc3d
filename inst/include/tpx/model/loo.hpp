// Leave-out statistics at given hyperparameters, with the standard deviation
// behind every score: what scoring rows at other hyperparameters needs.
#ifndef TPX_MODEL_LOO_HPP
#define TPX_MODEL_LOO_HPP

#include <armadillo>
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
                                               const Hyperparameters& h) {
  const TieGroups groups = find_tie_groups(X);
  ModelStatistics S = compute_model_statistics(X, y, q, h, nullptr, &groups);
  LeaveOutStatistics out;
  const double s = theta_scaling(h.theta, q);
  const arma::vec o = S.Rd - S.R.diag() % S.d;
  out.sigma = arma::sqrt(arma::clamp((s * s) / (arma::square(o) % S.dInv), 0.0, arma::datum::inf));
  if (!groups.empty()) {
    // The statistics keep no factor, so the grouped rows' sigma costs one more.
    arma::vec pred = S.LOO_pred, scores = S.scores, resid = y - S.LOO_pred;
    apply_group_downdate(groups, y, s, upper_cholesky(S.R), S.R, S.d, S.Rd, S.v, pred, scores,
                         resid, &out.sigma);
  }
  out.LOO_pred = std::move(S.LOO_pred);
  out.scores = std::move(S.scores);
  out.loo_mse = S.loo_mse;
  return out;
}

}  // namespace tpx

#endif
