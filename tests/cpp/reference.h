// A plain Armadillo reference for the model, shared by the C++ tests of
// prediction and of the local model: the kernel built entry by entry and
// every mean and variance from solve() on the system in question (a deleted
// row is deleted and the system solved again), never from the closed forms
// or downdates of the core.
#ifndef TPX_TESTS_REFERENCE_H
#define TPX_TESTS_REFERENCE_H

#include <armadillo>

#include <algorithm>
#include <cmath>

namespace {

// Deterministic data, as in the R tests' ref_data(): sin/cos of the indices.
struct Problem {
  arma::mat X, newdata;
  arma::vec y, w;
  double theta = 0.8, q = 1.5, nugget = 0.05;
};

arma::mat ref_inputs(arma::uword n, arma::uword p, double shift) {
  arma::mat X(n, p);
  for (arma::uword i = 0; i < n; ++i) {
    const double r = static_cast<double>(i + 1) + shift;
    for (arma::uword j = 0; j < p; ++j) {
      const double c = static_cast<double>(j + 1);
      X(i, j) = std::sin(1.3 * r * c + 0.7 * c) + 0.25 * std::cos(r / (c + 1.0));
    }
  }
  return X;
}

Problem ref_problem(arma::uword n, arma::uword p, arma::uword m) {
  Problem P;
  P.X = ref_inputs(n, p, 0.0);
  P.newdata = ref_inputs(m, p, 100.0);
  P.y.set_size(n);
  for (arma::uword i = 0; i < n; ++i) {
    P.y[i] = 2.0 * std::sin(2.0 * P.X(i, 0)) + 0.5 * arma::accu(arma::square(P.X.row(i))) +
             0.1 * std::cos(7.0 * static_cast<double>(i + 1));
  }
  P.w = arma::regspace(1.0, static_cast<double>(p)) / (0.5 * p * (p + 1.0));
  return P;
}

// The kernel between two input rows, without the nugget.
double ref_kernel(const Problem& P, const arma::rowvec& a, const arma::rowvec& b) {
  double d2 = 0.0;
  for (arma::uword j = 0; j < a.n_elem; ++j) d2 += P.w[j] * (a[j] - b[j]) * (a[j] - b[j]);
  return std::pow(1.0 + d2 / (P.theta * P.theta), -P.q);
}

// The training rows' system: R with 1 + nugget on its diagonal, and d.
struct RefSystem {
  arma::mat R;
  arma::vec d;
  double s;  // theta^(2q)
};

RefSystem ref_system(const Problem& P) {
  const arma::uword n = P.X.n_rows;
  RefSystem S;
  S.s = std::pow(P.theta, 2.0 * P.q);
  S.R.set_size(n, n);
  for (arma::uword i = 0; i < n; ++i) {
    for (arma::uword j = 0; j < n; ++j) {
      S.R(i, j) = i == j ? 1.0 + P.nugget : ref_kernel(P, P.X.row(i), P.X.row(j));
    }
  }
  S.d.set_size(n);
  for (arma::uword i = 0; i < n; ++i) S.d[i] = S.s / (arma::accu(S.R.row(i)) - S.R(i, i));
  return S;
}

// The kernel values of a point to the training rows.
arma::vec ref_column(const Problem& P, const arma::rowvec& x) {
  arma::vec k(P.X.n_rows);
  for (arma::uword i = 0; i < k.n_elem; ++i) k[i] = ref_kernel(P, x, P.X.row(i));
  return k;
}

// Mean and standard deviation at a point with kernel values k of the model
// on the rows `keep` (d held at the full system's values).
struct RefPoint {
  double mean, sd;
};

RefPoint ref_point(const Problem& P, const RefSystem& S, const arma::vec& k, const arma::uvec& keep) {
  const arma::mat R = S.R(keep, keep);
  const arma::vec kk = k(keep), d = S.d(keep), y = P.y(keep);
  const double den = arma::dot(kk, d);
  const double mean = arma::dot(kk, arma::solve(R, y % (R * d))) / den;
  const double var = (1.0 + P.nugget - arma::dot(kk, arma::solve(R, kk))) * S.s * S.s / (den * den);
  return {mean, std::sqrt(std::max(var, 0.0))};
}

// Every row index but `skip` (none when skip >= n).
arma::uvec ref_all_but(arma::uword n, arma::uword skip) {
  arma::uvec keep(skip < n ? n - 1 : n);
  for (arma::uword i = 0, c = 0; i < n; ++i) {
    if (i != skip) keep[c++] = i;
  }
  return keep;
}

double max_rel(const arma::vec& a, const arma::vec& b) {
  return arma::max(arma::abs(a - b)) / std::max(arma::max(arma::abs(b)), 1e-300);
}

}  // namespace

#endif
