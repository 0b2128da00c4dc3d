// Rows with identical inputs and the statistics that leave such a group out
// as a whole. A row left out alone is still predicted by its twin, which makes
// the leave-one-out error reward interpolating duplicates.
#ifndef TPX_MODEL_GROUPS_HPP
#define TPX_MODEL_GROUPS_HPP

#include <algorithm>
#include "../third_party.hpp"
#include <cmath>
#include <numeric>
#include <vector>

#include "../errors.hpp"

namespace tpx {

// Groups of at least two rows with bit-identical inputs, each in increasing
// row order, ordered by their first row. Singletons are not listed.
struct TieGroups {
  std::vector<arma::uvec> groups;
  arma::uvec rows;  // every grouped row, group after group
  bool empty() const { return groups.empty(); }
};

// Sorts the row indices lexicographically by their inputs: O(n log n)
// comparisons of rows.
inline TieGroups find_tie_groups(const arma::mat& X) {
  const arma::uword n = X.n_rows, p = X.n_cols;
  TieGroups out;
  if (n < 2) return out;
  std::vector<arma::uword> idx(n);
  std::iota(idx.begin(), idx.end(), arma::uword(0));
  auto less = [&](arma::uword a, arma::uword b) {
    for (arma::uword j = 0; j < p; ++j) {
      const double xa = X(a, j), xb = X(b, j);
      if (xa < xb) return true;
      if (xb < xa) return false;
    }
    return a < b;
  };
  auto same = [&](arma::uword a, arma::uword b) {
    for (arma::uword j = 0; j < p; ++j) {
      if (!(X(a, j) == X(b, j))) return false;
    }
    return true;
  };
  std::sort(idx.begin(), idx.end(), less);
  arma::uword start = 0;
  for (arma::uword k = 1; k <= n; ++k) {
    if (k < n && same(idx[start], idx[k])) continue;
    if (k - start >= 2) {
      // Equal rows were sorted by index, so the group is already in row order.
      out.groups.emplace_back(arma::uvec(std::vector<arma::uword>(idx.begin() + start,
                                                                  idx.begin() + k)));
    }
    start = k;
  }
  std::sort(out.groups.begin(), out.groups.end(),
            [](const arma::uvec& a, const arma::uvec& b) { return a[0] < b[0]; });
  arma::uword total = 0;
  for (const auto& g : out.groups) total += g.n_elem;
  out.rows.set_size(total);
  arma::uword at = 0;
  for (const auto& g : out.groups) {
    out.rows.subvec(at, at + g.n_elem - 1) = g;
    at += g.n_elem;
  }
  return out;
}

// Each tied group as one row (its first) with the group's mean response;
// the other rows as they are, in row order. What neighbour-based estimates
// should see: a twin at distance 0 would be every tied row's nearest row.
struct DistinctRows {
  arma::mat X;
  arma::vec y;
};

inline DistinctRows distinct_rows(const arma::mat& X, const arma::vec& y, const TieGroups& tg) {
  const arma::uword n = X.n_rows;
  arma::uvec keep(n, arma::fill::ones);
  arma::vec ym = y;
  for (const arma::uvec& g : tg.groups) {
    double sum = 0.0;
    for (arma::uword k = 0; k < g.n_elem; ++k) {
      sum += y[g[k]];
      if (k > 0) keep[g[k]] = 0;
    }
    ym[g[0]] = sum / static_cast<double>(g.n_elem);
  }
  const arma::uvec rows = arma::find(keep);
  return DistinctRows{X.rows(rows), ym.elem(rows)};
}

// The rows neighbour-based estimates use: distinct_rows() when X has ties
// and at least two distinct rows, X and y themselves otherwise.
inline DistinctRows neighbour_view(const arma::mat& X, const arma::vec& y, const TieGroups& tg) {
  if (!tg.empty()) {
    DistinctRows d = distinct_rows(X, y, tg);
    if (d.X.n_rows >= 2) return d;
  }
  return DistinctRows{X, y};
}

// Replaces LOO_pred_i and the score of every grouped row by their values with
// the row's whole group left out, d kept at its full-data values. K holds
// P = R^-1 on and above the diagonal and R strictly below it; R's diagonal is
// r_diag. For group G:
//   A = P[G,G],  B_GG = P[G,:] diag(y) R[:,G],  u = v_G - B_GG d_G,
//   o_i = Rd_i - sum_{l in G} R(i,l) d_l,  e = A^-1 u / o,
//   sigma_i^2 = s^2 (A^-1)_ii / o_i^2.
// O(n g^2) per group. `resid` (y - LOO_pred) is updated alongside, and sigma
// too when given.
inline void apply_group_downdate(const TieGroups& tg, const arma::vec& y, double s,
                                 const arma::mat& K, double r_diag, const arma::vec& d,
                                 const arma::vec& Rd, const arma::vec& v, arma::vec& LOO_pred,
                                 arma::vec& scores, arma::vec& resid,
                                 arma::vec* sigma = nullptr) {
  if (tg.empty()) return;
  const arma::uword n = K.n_rows;
  auto P = [&K](arma::uword i, arma::uword j) { return i <= j ? K(i, j) : K(j, i); };
  auto R = [&K, r_diag](arma::uword i, arma::uword j) {
    return i == j ? r_diag : (i > j ? K(i, j) : K(j, i));
  };
  const double s2 = s * s;
  for (const arma::uvec& G : tg.groups) {
    const arma::uword g = G.n_elem;
    arma::mat A(g, g), BGG(g, g, arma::fill::zeros);
    for (arma::uword a = 0; a < g; ++a) {
      for (arma::uword c = 0; c < g; ++c) A(a, c) = P(G[a], G[c]);
    }
    for (arma::uword k = 0; k < n; ++k) {
      const double yk = y[k];
      for (arma::uword a = 0; a < g; ++a) {
        const double pk = P(G[a], k) * yk;
        for (arma::uword c = 0; c < g; ++c) BGG(a, c) += pk * R(k, G[c]);
      }
    }
    const arma::vec dG = d.elem(G);
    const arma::vec u = v.elem(G) - BGG * dG;
    arma::mat C;
    if (!arma::inv_sympd(C, A)) throw NumericalError("group block is not positive definite");
    const arma::vec Cu = C * u;
    for (arma::uword a = 0; a < g; ++a) {
      const arma::uword i = G[a];
      double o = Rd[i];
      for (arma::uword l = 0; l < g; ++l) o -= R(i, G[l]) * dG[l];
      const double e = Cu[a] / o;
      double var = s2 * C(a, a) / (o * o);
      if (var < 0.0) var = 0.0;
      LOO_pred[i] = y[i] - e;
      resid[i] = e;
      scores[i] = std::abs(e) / std::sqrt(var);
      if (sigma != nullptr) (*sigma)[i] = std::sqrt(var);
    }
  }
}

}  // namespace tpx

#endif
