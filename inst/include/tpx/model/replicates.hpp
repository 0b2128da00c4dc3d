// Replicated inputs at the cost of the distinct ones. With Z the N x n
// incidence of rows to distinct inputs, M = Z'Z the multiplicities and C the
// kernel among the distinct inputs (diagonal 1), the kernel matrix is
// R = Z C Z' + g I. It acts as g on every within-group deviation and as
//   B = M^1/2 C M^1/2 + g I
// on the group means (orthonormal basis Z M^-1/2), so
//   R^-1 = (I - Z M^-1 Z') / g + Z M^-1/2 B^-1 M^-1/2 Z'.
// d and R d are constant over a group; leaving group a out whole is leaving
// one row out of the pooled system (B, ybar, M^1/2 d) with R's diagonal
// m_a + g, and its variance adds the within-group term g (1 - 1/m_a). Every
// statistic thus costs one n x n factorisation plus O(N).
#ifndef TPX_MODEL_REPLICATES_HPP
#define TPX_MODEL_REPLICATES_HPP

#include "../third_party.hpp"
#include <atomic>
#include <cmath>

#include "groups.hpp"

namespace tpx {

// Whether tied rows are pooled; off only to compare with the N-row route.
inline std::atomic<bool>& replicate_pooling() {
  static std::atomic<bool> on{true};
  return on;
}

// Rows of X by distinct input, in the order of first appearance.
struct Replicates {
  arma::uvec first;  // n: the first row of each distinct input
  arma::uvec id;     // N: the distinct input of each row
  arma::vec m;       // n: multiplicities
  arma::vec root;    // n: their square roots
  arma::uword distinct() const { return first.n_elem; }
  arma::uword rows() const { return id.n_elem; }
};

// Distinct inputs among N rows with these tie groups.
inline arma::uword distinct_count(const TieGroups* tg, arma::uword N) {
  if (tg == nullptr) return N;
  arma::uword n = N;
  for (const arma::uvec& G : tg->groups) n -= G.n_elem - 1;
  return n;
}

// Whether the statistics of N rows with these ties go through the pooled
// system: some rows tie and at least two inputs differ (one input for every
// row leaves no model to leave a group out of).
inline bool pools(const TieGroups* tg, arma::uword N) {
  return tg != nullptr && !tg->empty() && distinct_count(tg, N) >= 2 &&
         replicate_pooling().load();
}

// The rows of N the statistics' buffers are sized for.
inline arma::uword statistics_rows(const TieGroups* tg, arma::uword N) {
  return pools(tg, N) ? distinct_count(tg, N) : N;
}

// O(N); reuses out's memory when the sizes repeat.
inline void find_replicates(const TieGroups& tg, arma::uword N, Replicates& out) {
  out.id.set_size(N);
  for (arma::uword i = 0; i < N; ++i) out.id[i] = i;
  for (const arma::uvec& G : tg.groups) {
    for (const arma::uword l : G) out.id[l] = G[0];  // the group's first row
  }
  const arma::uword n = distinct_count(&tg, N);
  out.first.set_size(n);
  out.m.zeros(n);
  arma::uword a = 0;
  for (arma::uword i = 0; i < N; ++i) {
    const arma::uword lead = out.id[i];
    if (lead == i) {
      out.first[a] = i;
      out.id[i] = a++;
    } else {
      out.id[i] = out.id[lead];  // lead < i, already renumbered
    }
    out.m[out.id[i]] += 1.0;
  }
  out.root = arma::sqrt(out.m);
}

// The pooled system of one evaluation, beside the kernel buffer that holds
// C, then B, then B^-1 above and B below the diagonal.
struct PooledSystem {
  arma::mat Xd;                  // distinct inputs
  arma::vec ybar;                // group means of y
  arma::vec delta, off, rho;     // d, sum_{b != a} C_ab m_b delta_b, R d
  arma::vec dhat, rhat, kd;      // M^1/2 delta, ybar o M^1/2 rho, m + g
  arma::vec vhat, bhat, beta;    // B^-1 rhat, the b of (B, ybar), diag(B^-1)
  arma::vec pred, var;           // per distinct input: leave-group-out mean and variance
};

namespace detail {

// The base d (1 / the row sum of R without its diagonal) and the off-group
// part of R d with it, from C (full, diagonal 1) in K; both scale with s.
// The diagonal 1 + nugget is taken off the whole row's sum, as the N-row
// route does, so a row whose kernel values all vanish beside it fails
// alike. False when a base entry is not finite.
inline bool pooled_base_d(const arma::mat& K, const Replicates& rp, double nugget,
                          PooledSystem& ps) {
  const arma::uword n = rp.distinct();
  const double diag = 1.0 + nugget;
  ps.delta.set_size(n);
  for (arma::uword a = 0; a < n; ++a) {
    const double* col = K.colptr(a);
    double sum = 0.0;
    for (arma::uword b = 0; b < n; ++b) {
      if (b != a) sum += col[b] * rp.m[b];
    }
    ps.delta[a] = 1.0 / ((diag + ((rp.m[a] - 1.0) + sum)) - diag);
  }
  if (!ps.delta.is_finite()) return false;
  ps.off.set_size(n);
  for (arma::uword a = 0; a < n; ++a) {
    const double* col = K.colptr(a);
    double sum = 0.0;
    for (arma::uword b = 0; b < n; ++b) {
      if (b != a) sum += col[b] * (rp.m[b] * ps.delta[b]);
    }
    ps.off[a] = sum;
  }
  return true;
}

}  // namespace detail

// Leave-group-out mean and variance (before the factor s^2) of every
// distinct input from the pooled vectors, K holding B^-1 above the diagonal.
// Singletons get the single-row formula of the N-row route.
inline void pooled_leave_out(const Replicates& rp, double nugget, PooledSystem& ps) {
  const arma::uword n = rp.distinct();
  ps.pred.set_size(n);
  ps.var.set_size(n);
  for (arma::uword a = 0; a < n; ++a) {
    const double beta = ps.beta[a];
    const double h = (ps.vhat[a] - ps.rhat[a] * beta) -
                     (ps.bhat[a] - ps.kd[a] * ps.ybar[a] * beta) * ps.dhat[a];
    const double o = ps.off[a];
    ps.pred[a] = -h / (beta * (rp.root[a] * o));
    const double m = rp.m[a];
    double var = (1.0 / (m * beta) + (m > 1.0 ? nugget * (1.0 - 1.0 / m) : 0.0)) / (o * o);
    if (var < 0.0) var = 0.0;
    ps.var[a] = var;
  }
}

// The N-row vectors of the fit object from the pooled ones: d, R d,
// diag(R^-1), R^-1 (y o R d) and diag(R^-1 diag(y) R).
inline void expand_pooled(const Replicates& rp, const arma::vec& y, double nugget,
                          const PooledSystem& ps, arma::vec& d, arma::vec& Rd, arma::vec& dInv,
                          arma::vec& v, arma::vec& b) {
  const arma::uword N = rp.rows();
  d.set_size(N);
  Rd.set_size(N);
  dInv.set_size(N);
  v.set_size(N);
  b.set_size(N);
  const double g = nugget;
  for (arma::uword i = 0; i < N; ++i) {
    const arma::uword a = rp.id[i];
    const double m = rp.m[a], root = rp.root[a];
    d[i] = ps.delta[a];
    Rd[i] = ps.rho[a];
    const double beta = ps.beta[a];
    // the b of the pooled system less its diagonal nugget term, per row
    const double bp = (ps.bhat[a] - beta * ps.ybar[a] * g) / root;
    if (m > 1.0) {
      const double dev = y[i] - ps.ybar[a];
      dInv[i] = (1.0 - 1.0 / m) / g + beta / m;
      v[i] = ps.rho[a] * dev / g + ps.vhat[a] / root;
      b[i] = g * dInv[i] * y[i] + dev / g + bp / root;
    } else {
      dInv[i] = beta;
      v[i] = ps.vhat[a];
      b[i] = ps.bhat[a];
    }
  }
}

}  // namespace tpx

#endif
