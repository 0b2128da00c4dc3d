// One block of the local model: the exact system on the block's rows,
// factorised once, gives every member's leave-one-out mean and standard
// deviation (tie groups left out whole) and, for any other point, the mean
// and standard deviation of the block's model there.
#ifndef TPX_LOCAL_SOLVE_HPP
#define TPX_LOCAL_SOLVE_HPP

#include "../third_party.hpp"
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "../errors.hpp"
#include "../linalg/kernel_power.hpp"
#include "../model/distances.hpp"
#include "../model/groups.hpp"
#include "../model/kernel.hpp"
#include "../model/statistics.hpp"

namespace tpx {
namespace local {

struct LocalModel {
  double q;
  Hyperparameters h;
};

// Buffers of one thread, reused from block to block.
struct BlockWorkspace {
  StatisticsWorkspace stats;
  arma::mat Xb, Xwb;
  arma::vec yb, k;

  // The caller's path, on one thread: blocks run side by side instead.
  explicit BlockWorkspace(linalg::Options options = linalg::Options())
      : stats(0, single_thread(options)) {}

  static linalg::Options single_thread(linalg::Options o) {
    o.threads = 1;
    return o;
  }
};

namespace detail {

// Mean and standard deviation at one point of Pw (weighted inputs) of the
// block model held in ws: K holds R^-1 on and above the diagonal. The kernel
// is taken relative to its largest entry, so the mean stays finite far out;
// there the standard deviation grows without bound (Inf once it underflows).
inline void block_point(const LocalModel& model, const linalg::NegativePower& power, double s,
                        const arma::mat& Pw, arma::uword i, BlockWorkspace& ws, double& mu,
                        double& sd) {
  const arma::mat& Xwb = ws.Xwb;
  const arma::uword m = Xwb.n_rows, p = Xwb.n_cols;
  const double t = model.h.theta * model.h.theta;
  double* k = ws.k.memptr();
  double bmin = std::numeric_limits<double>::infinity();
  for (arma::uword j = 0; j < m; ++j) {
    double sum = 0.0;
    for (arma::uword l = 0; l < p; ++l) {
      const double diff = Xwb(j, l) - Pw(i, l);
      sum += diff * diff;
    }
    k[j] = 1.0 + sum / t;
    bmin = std::min(bmin, k[j]);
  }
  if (!(bmin > 1.0) || !std::isfinite(bmin)) bmin = 1.0;
  for (arma::uword j = 0; j < m; ++j) k[j] /= bmin;
  power.apply(k, k, m);
  const double factor = power(bmin);
  const arma::vec& d = ws.stats.S.d;
  const arma::vec& v = ws.stats.S.v;
  const arma::mat& P = ws.stats.K;
  double den = 0.0, num = 0.0, quad = 0.0;
  for (arma::uword j = 0; j < m; ++j) {
    den += k[j] * d[j];
    num += k[j] * v[j];
    const double* Pj = P.colptr(j);
    double inner = 0.0;
    for (arma::uword l = 0; l < j; ++l) inner += Pj[l] * k[l];
    quad += k[j] * (2.0 * inner + Pj[j] * k[j]);
  }
  mu = num / den;
  if (factor == 0.0) {
    sd = std::numeric_limits<double>::infinity();
    return;
  }
  double var = (1.0 + model.h.nugget) - factor * factor * quad;
  if (var < 0.0) var = 0.0;
  sd = std::sqrt(var) * s / (factor * den);
}

}  // namespace detail

// Solves block `members` of (X, y) and writes, for each client, the mean and
// standard deviation of the block's model at it into mu[c], sd[c]. With
// `training`, clients are rows of X (Pw its weighted rows): a member gets its
// leave-one-out values, its tie group left out as a whole; otherwise clients
// are rows of Pw, new points.
inline void solve_block(const arma::mat& X, const arma::vec& y, const arma::mat& Pw,
                        bool training, const LocalModel& model, const arma::uvec& members,
                        const arma::uvec& clients, BlockWorkspace& ws, double* mu, double* sd) {
  const arma::uword m = members.n_elem;
  if (m < 2) throw ArgumentError("a block needs at least two rows");
  ws.Xb = X.rows(members);
  ws.yb = y.elem(members);
  ws.Xwb = weighted_inputs(ws.Xb, model.h.w);
  ws.k.set_size(m);
  const TieGroups groups = find_tie_groups(ws.Xb);
  const ModelStatistics& S = compute_model_statistics(ws.Xb, ws.yb, model.q, model.h, ws.stats,
                                                      &groups);
  const double s = theta_scaling(model.h.theta, model.q);
  const linalg::NegativePower power(model.q);
  for (arma::uword c = 0; c < clients.n_elem; ++c) {
    const arma::uword i = clients[c];
    if (training) {
      const arma::uword* at = std::lower_bound(members.begin(), members.end(), i);
      if (at != members.end() && *at == i) {
        const arma::uword j = static_cast<arma::uword>(at - members.begin());
        mu[c] = S.LOO_pred[j];
        sd[c] = S.sd[j];
        continue;
      }
    }
    detail::block_point(model, power, s, Pw, i, ws, mu[c], sd[c]);
  }
}

}  // namespace local
}  // namespace tpx

#endif
