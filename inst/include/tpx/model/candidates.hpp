// The leave-group-out models at a new point, from one factorisation of the
// training kernel matrix: for each training row (each tie group), the mean
// and standard deviation of the model without it, which the conformal
// intervals widen by the row's score.
#ifndef TPX_MODEL_CANDIDATES_HPP
#define TPX_MODEL_CANDIDATES_HPP

#include "../third_party.hpp"
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "../errors.hpp"
#include "../linalg/linalg.hpp"
#include "groups.hpp"

namespace tpx {

namespace detail {

// A leave-out denominator that cancels to nothing is held here.
constexpr double kDenominatorFloor = 1e-12;

// Once per call: the upper Cholesky factor U of R (R = U'U), over the upper
// triangle of a copy of R. Every block of new points is solved with it:
// T = U'^-1 K*' gives the predictive variances, W = U^-1 T = R^-1 K*' and,
// through the fit's R, G = R (y o W); no n x n matrix beside R and U.
inline void interval_factor(const arma::mat& R, const linalg::Options& opt, arma::mat& U) {
  const arma::uword n = R.n_rows;
  const int threads = linalg::usable_threads(opt.threads);
  U = R;
  linalg::Workspace scratch(n);
  if (!linalg::cholesky(U, opt.backend, threads, scratch)) throw NumericalError("Cholesky failed");
}

// Mean and standard deviation of a model left without some training rows at
// a new point, from its numerator, denominator and variance numerator; a
// denominator that cancels to nothing is held at kDenominatorFloor.
struct Candidate {
  double mu;
  double sd;
};

inline Candidate candidate(double numerator, double denominator, double var_numerator) {
  if (!(denominator > kDenominatorFloor)) denominator = kDenominatorFloor;
  const double inv = 1.0 / denominator;
  double var = var_numerator * (inv * inv);
  if (var < 0.0) var = 0.0;
  return {numerator / denominator, std::sqrt(var)};
}

}  // namespace detail

// The leave-one-out downdates at one new point: for each training row j, the
// mean and standard deviation of the model without row j, from the full
// factorisation only, handed to emit(j, candidate). kc: the point's kernel
// column, wc = R^-1 kc, gc = R (y o wc). Tied rows are then redone by
// each_group_candidate.
template <class Emit>
inline void each_loo_candidate(const arma::vec& d, const arma::vec& v, const arma::vec& b,
                               const arma::vec& dInv, const double* kc, const double* wc,
                               const double* gc, double den, double num, double sigma2,
                               double s2, Emit&& emit) {
  for (arma::uword j = 0; j < d.n_elem; ++j) {
    const double numm = num - (v[j] * wc[j]) / dInv[j];
    const double gm = gc[j] - (b[j] * wc[j]) / dInv[j];
    emit(j, detail::candidate(numm - d[j] * gm, den - kc[j] * d[j],
                              (wc[j] * wc[j] * s2) / dInv[j] + sigma2));
  }
}

// The candidates as intervals: each widened by row j's score and, with
// `scale` (row j's local scale at the point without its group), by that too.
inline void loo_candidates(const arma::vec& d, const arma::vec& v, const arma::vec& b,
                           const arma::vec& dInv, const arma::vec& scores, const double* kc,
                           const double* wc, const double* gc, double den, double num,
                           double sigma2, double s2, arma::vec& lo, arma::vec& hi,
                           const double* scale = nullptr) {
  each_loo_candidate(d, v, b, dInv, kc, wc, gc, den, num, sigma2, s2,
                     [&](arma::uword j, const detail::Candidate& c) {
                       const double h = c.sd * scores[j] * (scale ? scale[j] : 1.0);
                       lo[j] = c.mu - h;
                       hi[j] = c.mu + h;
                     });
}

// Tied training rows for the candidates, once per call. A row left out alone
// is still predicted by its twin, so its candidate would be nearly the full
// model's; the group is left out whole instead. Per group G: the lower
// Cholesky factor L of P[G,G] (P = R^-1) and L^-1 u with u = (P c)_G,
// c = y o (R d - R[:,G] d_G) the responses times the denominators without G.
struct GroupOperators {
  TieGroups tied;
  std::vector<arma::mat> L;
  std::vector<arma::vec> Lu;
  arma::uword largest = 0;  // size of the largest group: the per-thread scratch
};

namespace detail {

// U: R's factor from interval_factor(). With Z = U'^-1 [e_G, c] per group,
// P[G,G] = Z_G' Z_G and u = Z_G' Z_c: u comes through the factor, as wc
// does, not from the fit's v: for a tied group v_G - B[G,G] d_G subtracts two
// terms of order 1/nugget, and from two routes their rounding does not
// cancel. The groups' columns are solved together, a few dozen at a time.
inline GroupOperators group_operators(const arma::mat& X_train, const arma::mat& R,
                                      const arma::vec& y, const arma::vec& d, const arma::mat& U,
                                      const linalg::Options& opt) {
  GroupOperators out;
  out.tied = find_tie_groups(X_train);
  const arma::uword n = X_train.n_rows;
  // A group of every row leaves no model: its rows keep the single-row candidates.
  if (out.tied.groups.size() == 1 && out.tied.groups.front().n_elem == n) out.tied = TieGroups();
  if (out.tied.empty()) return out;
  const int threads = linalg::usable_threads(opt.threads);
  const arma::vec Rd = R * d;
  const std::size_t groups = out.tied.groups.size();
  out.L.resize(groups);
  out.Lu.resize(groups);
  constexpr arma::uword batch = 64;
  std::size_t first = 0;
  while (first < groups) {
    // Groups [first, last) in one right-hand side: g + 1 columns each.
    std::size_t last = first;
    arma::uword cols = 0;
    while (last < groups && (last == first || cols + out.tied.groups[last].n_elem + 1 <= batch)) {
      cols += out.tied.groups[last].n_elem + 1;
      ++last;
    }
    arma::mat Z(n, cols, arma::fill::zeros);
    arma::uword at = 0;
    for (std::size_t h = first; h < last; ++h) {
      const arma::uvec& G = out.tied.groups[h];
      double* c = Z.colptr(at + G.n_elem);
      for (arma::uword k = 0; k < n; ++k) c[k] = Rd[k];
      for (const arma::uword l : G) {
        const double* Rl = R.colptr(l);
        for (arma::uword k = 0; k < n; ++k) c[k] -= Rl[k] * d[l];
      }
      for (arma::uword k = 0; k < n; ++k) c[k] *= y[k];
      for (arma::uword a = 0; a < G.n_elem; ++a) Z(G[a], at + a) = 1.0;
      at += G.n_elem + 1;
    }
    if (!linalg::solve_with_factor(U, Z, true, opt.backend, threads)) {
      throw NumericalError("Cholesky failed");
    }
    at = 0;
    for (std::size_t h = first; h < last; ++h) {
      const arma::uword g = out.tied.groups[h].n_elem;
      const arma::mat ZG(Z.colptr(at), n, g, false, true);
      const arma::vec Zc(Z.colptr(at + g), n, false, true);
      const arma::mat A = ZG.t() * ZG;
      const arma::vec u = ZG.t() * Zc;
      arma::mat L;
      if (!arma::chol(L, arma::symmatu(A), "lower")) {
        throw NumericalError("group block is not positive definite");
      }
      out.Lu[h] = arma::solve(arma::trimatl(L), u);
      out.L[h] = std::move(L);
      out.largest = std::max(out.largest, g);
      at += g + 1;
    }
    first = last;
  }
  return out;
}

}  // namespace detail

// The candidates of tied rows, over those of each_loo_candidate: the model
// without the whole group G at the new point, with t = L^-1 wc_G,
//   den_G = den - kc_G.d_G,  num_G = num - gc_G.d_G - t.(L^-1 u),
//   var_G = (sigma2 + s2 t.t) / den_G^2,
// shared by the group's rows, handed to emit(j, candidate) for each. t:
// scratch of ops.largest doubles.
template <class Emit>
inline void each_group_candidate(const GroupOperators& ops, const arma::vec& d, const double* kc,
                                 const double* wc, const double* gc, double den, double num,
                                 double sigma2, double s2, double* t, Emit&& emit) {
  for (std::size_t h = 0; h < ops.tied.groups.size(); ++h) {
    const arma::uvec& G = ops.tied.groups[h];
    const arma::mat& L = ops.L[h];
    const double* Lu = ops.Lu[h].memptr();
    const arma::uword g = G.n_elem;
    double denm = den, numm = num, tt = 0.0, tu = 0.0;
    for (arma::uword a = 0; a < g; ++a) {
      const arma::uword j = G[a];
      denm -= kc[j] * d[j];
      numm -= gc[j] * d[j];
      double x = wc[j];
      for (arma::uword c = 0; c < a; ++c) x -= L(a, c) * t[c];
      t[a] = x / L(a, a);
      tt += t[a] * t[a];
      tu += t[a] * Lu[a];
    }
    const detail::Candidate cand = detail::candidate(numm - tu, denm, tt * s2 + sigma2);
    for (arma::uword a = 0; a < g; ++a) emit(G[a], cand);
  }
}

inline void group_candidates(const GroupOperators& ops, const arma::vec& d,
                             const arma::vec& scores, const double* kc, const double* wc,
                             const double* gc, double den, double num, double sigma2, double s2,
                             double* t, arma::vec& lo, arma::vec& hi,
                             const double* scale = nullptr) {
  each_group_candidate(ops, d, kc, wc, gc, den, num, sigma2, s2, t,
                       [&](arma::uword j, const detail::Candidate& c) {
                         const double h = c.sd * scores[j] * (scale ? scale[j] : 1.0);
                         lo[j] = c.mu - h;
                         hi[j] = c.mu + h;
                       });
}

}  // namespace tpx

#endif
