/*
 * Predicts each response as a kernel-weighted average of its neighbours' responses and returns the
 * mean squared error of those predictions, with an analytic gradient when asked. The first
 * parameter is exponentiated into theta and the rest pass through a softmax to weight the inputs
 * before the neighbour search. The NLopt callback wraps this and turns an exception into a finite
 * bad score, so a run can go on past a point that fails.
 */
#include "initial_objective.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "distances.h"
#include "initial_lengthscale.h"
#include "neighbours.h"
#include "nlopt_binding.h"

namespace tpx {

InitialObjectiveValue initial_objective(const arma::vec& par, const InitialObjectiveData& data,
                                        bool want_gradient) {
  const int p = data.p;
  if (par.n_elem != static_cast<arma::uword>(p) + 1) {
    throw std::runtime_error("initial parameter length mismatch");
  }
  const arma::mat& X = data.X;
  const arma::vec& y = data.y;
  const double q = data.q;

  const double theta = std::exp(par[0]);
  const double theta2 = theta * theta;
  const arma::vec w = softmax_weights(par.subvec(1, p));
  const arma::mat Xw = weighted_inputs(X, w);
  const std::uint64_t k = data.noise ? 2 * static_cast<std::uint64_t>(p) + 1
                                     : static_cast<std::uint64_t>(p) + 1;
  const KnnResult nb = knn_distances(Xw, k);

  // kk is read from the search result instead of reusing k, so the loops follow the columns
  // actually returned.
  const arma::uword n = X.n_rows, kk = nb.dist.n_cols;
  arma::mat Ynb(n, kk), B(n, kk), K(n, kk);
  for (arma::uword m = 0; m < kk; ++m) {
    for (arma::uword i = 0; i < n; ++i) {
      const double d = nb.dist(i, m);
      Ynb(i, m) = y[nb.index(i, m)];
      // With d = 1, theta = 1 and q = 1, B is 2 and K is 0.5. A neighbour at distance 0 still has
      // B = theta^2, which keeps its kernel value finite unless theta^2 underflows.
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

  // Derivative of the mean squared error with respect to each prediction; both gradient parts
  // below are dot products with it.
  const arma::vec r = resid * (-2.0 / static_cast<double>(n));
  arma::mat C(n, kk);
  for (arma::uword e = 0; e < C.n_elem; ++e) C[e] = std::pow(B[e], -(1.0 + q));
  const arma::vec den2 = den % den;

  out.gradient.zeros(p + 1);

  // log theta: dK/dtheta, then the chain rule through theta = e^par[0]
  const arma::mat Kt = (-2.0 * q * theta) * C;
  const arma::vec num_t = arma::sum(Kt % Ynb, 1);
  const arma::vec den_t = arma::sum(Kt, 1);
  // Quotient rule on yhat = num / den.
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
  // chain rule through the softmax
  const double s = arma::dot(g, w);
  for (int j = 0; j < p; ++j) out.gradient[1 + j] = (g[j] - s) * w[j];
  return out;
}

double initial_objective_callback(unsigned n, const double* x, double* grad, void* data) {
  const arma::vec par(x, n);
  const bool want_gradient = grad != nullptr && n > 0;
  double value;
  arma::vec gradient;
  try {
    InitialObjectiveValue result =
        initial_objective(par, *static_cast<const InitialObjectiveData*>(data), want_gradient);
    value = result.value;
    gradient = std::move(result.gradient);
  } catch (...) {
    // NLopt is C: nothing may unwind through it. A failed point just looks bad.
    value = kFailedEvaluation;
    gradient.zeros(n);
  }
  if (grad != nullptr) {
    for (unsigned i = 0; i < n; ++i) grad[i] = i < gradient.n_elem ? gradient[i] : 0.0;
  }
  return value;
}

}  // namespace tpx
