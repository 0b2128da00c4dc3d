// Neighbour-based leave-one-out error that seeds log theta and the input
// weights, with its gradient over [log theta, u_1 ... u_p].
#ifndef TPX_INITIAL_OBJECTIVE_HPP
#define TPX_INITIAL_OBJECTIVE_HPP

#include "../third_party.hpp"
#include <cmath>
#include <cstdint>

#include "../checkpoint.hpp"
#include "../errors.hpp"
#include "../model/geometry.hpp"
#include "../search/parameters.hpp"
#include "neighbours.hpp"

namespace tpx {

struct InitialObjectiveData {
  const arma::mat& X;  // unweighted inputs, n x p
  const arma::vec& y;
  int p;
  double q;    // resolved kernel shape
  bool noise;  // 2p + 1 neighbours with noise, p + 1 without
  Checkpoint checkpoint;  // reached within the neighbour search
  arma::uvec group = arma::uvec();  // columns sharing a weight, see ParameterLayout
};

struct InitialObjectiveValue {
  double value;
  arma::vec gradient;  // p + 1 elements when asked for, empty otherwise
};

// Neighbour sets are searched anew at every call and held fixed when
// differentiating.
inline InitialObjectiveValue initial_objective(const arma::vec& par, const InitialObjectiveData& data,
                                        bool want_gradient) {
  const int p = data.p;
  // [log theta, logits]: the main search's layout without a nugget
  const ParameterLayout layout{p, false, 0.0, data.group};
  if (par.n_elem != layout.logits() + 1) {
    throw ArgumentError("initial parameter length mismatch");
  }
  const arma::mat& X = data.X;
  const arma::vec& y = data.y;
  const double q = data.q;

  const Hyperparameters h = layout.decode(par.memptr());
  const double theta = h.theta;
  const double theta2 = theta * theta;
  const arma::vec& w = h.w;
  const arma::mat Xw = weighted_inputs(X, w);
  // as many neighbours per input as the weights have logits
  const std::uint64_t inputs = layout.logits();
  const std::uint64_t k = data.noise ? 2 * inputs + 1 : inputs + 1;
  const KnnResult nb = knn_distances(Xw, k, data.checkpoint);

  const arma::uword n = X.n_rows, kk = nb.dist.n_cols;
  arma::mat Ynb(n, kk), B(n, kk), K(n, kk);
  for (arma::uword m = 0; m < kk; ++m) {
    for (arma::uword i = 0; i < n; ++i) {
      const double d = nb.dist(i, m);
      Ynb(i, m) = y[nb.index(i, m)];
      B(i, m) = d * d + theta2;
      K(i, m) = std::pow(B(i, m), -q);
    }
  }
  const arma::vec num = arma::sum(K % Ynb, 1);
  const arma::vec den = arma::sum(K, 1);
  const arma::vec yhat = num / den;
  const arma::vec resid = y - yhat;

  InitialObjectiveValue out;
  out.value = arma::accu(resid % resid) / static_cast<double>(n);
  if (!want_gradient) return out;

  const arma::vec r = resid * (-2.0 / static_cast<double>(n));
  arma::mat C(n, kk);
  for (arma::uword e = 0; e < C.n_elem; ++e) C[e] = std::pow(B[e], -(1.0 + q));
  const arma::vec den2 = den % den;

  out.gradient.zeros(par.n_elem);

  // log theta: dK/dtheta, then the chain rule through theta = e^par[0]
  const arma::mat Kt = (-2.0 * q * theta) * C;
  const arma::vec num_t = arma::sum(Kt % Ynb, 1);
  const arma::vec den_t = arma::sum(Kt, 1);
  const arma::vec yhat_t = (num_t % den - num % den_t) / den2;
  out.gradient[0] = theta * arma::dot(r, yhat_t);

  // weights: dK/dD2 times dD2/dw_j, on the unweighted inputs
  const arma::mat KD = (-q) * C;
  arma::vec g(p);
  for (int j = 0; j < p; ++j) {
    const double* xj = X.colptr(j);
    arma::vec num_j(n, arma::fill::zeros), den_j(n, arma::fill::zeros);
    for (arma::uword m = 0; m < kk; ++m) {
      for (arma::uword i = 0; i < n; ++i) {
        const double diff = xj[i] - xj[nb.index(i, m)];
        const double G = diff * diff * KD(i, m);
        num_j[i] += G * Ynb(i, m);
        den_j[i] += G;
      }
    }
    const arma::vec yhat_j = (num_j % den - num % den_j) / den2;
    g[j] = arma::dot(r, yhat_j);
  }
  // chain rule through the softmax, and a group's columns onto its logit
  const double s = arma::dot(g, w);
  for (int j = 0; j < p; ++j) {
    out.gradient[1 + (data.group.n_elem ? data.group[j] : j)] += (g[j] - s) * w[j];
  }
  return out;
}

}  // namespace tpx

#endif
