// A point's standard deviation in one part of a block from the part's rows
// nearest the point alone: the kernel's variance at the point given those
// rows, over the part's whole denominator k'd. The part's own factor would
// give the variance given all its rows, but at a million rows keeping the
// factors takes tens of GiB and making them again is most of a prediction's
// time; the nearest rows hold nearly all of what the part knows at the
// point. Training rows get their scores the same way (the nearest rows
// other than their tie group), so a score and a new point's sd are alike.
#ifndef TPX_LOCAL_NEAR_SD_HPP
#define TPX_LOCAL_NEAR_SD_HPP

#include "../third_party.hpp"
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "../linalg/kernel_power.hpp"

namespace tpx {
namespace local {

// Buffers of one thread, reused from point to point.
struct NearWorkspace {
  std::vector<double> dist;        // the point's squared distances to the part's rows
  std::vector<arma::uword> order;  // the rows taken, nearest first
  std::vector<arma::uword> kept;   // the rows the factor holds
  std::vector<double> L, t, l;     // the factor's rows (packed), the point's solve, a new row
};

// Whether rows a and b of X hold the same input.
inline bool same_input(const arma::mat& X, arma::uword a, arma::uword b) {
  for (arma::uword j = 0; j < X.n_cols; ++j) {
    if (X(a, j) != X(b, j)) return false;
  }
  return true;
}

// The variance at a point, in the units of the part's kernel matrix R (its
// diagonal r_diag), given the `near` rows of the part nearest it: Xw holds
// the part's weighted rows, ws.dist the point's squared distances to them
// (filled by the caller), k its relative kernel column (f k the kernel;
// null when f = 1 and the column is to be made from the distances), skip
// rows to leave out (null: none). Nearness is the distance, then the row's
// place in the part, so the rows taken do not depend on the machine. The
// factor grows row by row, nearest first; a row that adds nothing at this
// precision (a tie when there is no nugget) is passed over.
inline double near_variance(const arma::mat& Xw, const double* k, double f, const char* skip,
                            arma::uword near, double theta, double nugget,
                            const linalg::NegativePower& power, NearWorkspace& ws) {
  const arma::uword m = Xw.n_rows, p = Xw.n_cols;
  const double t2 = theta * theta;
  const double r_diag = 1.0 + nugget;
  const double* D = ws.dist.data();
  const auto nearer = [D](arma::uword a, arma::uword b) {
    return D[a] < D[b] || (D[a] == D[b] && a < b);
  };
  // the nearest `near` in a heap whose top is the farthest of them
  ws.order.clear();
  for (arma::uword j = 0; j < m; ++j) {
    if (skip != nullptr && skip[j]) continue;
    if (ws.order.size() < near) {
      ws.order.push_back(j);
      std::push_heap(ws.order.begin(), ws.order.end(), nearer);
    } else if (nearer(j, ws.order.front())) {
      std::pop_heap(ws.order.begin(), ws.order.end(), nearer);
      ws.order.back() = j;
      std::push_heap(ws.order.begin(), ws.order.end(), nearer);
    }
  }
  std::sort_heap(ws.order.begin(), ws.order.end(), nearer);
  const std::size_t M = ws.order.size();
  ws.L.resize(M * M);
  ws.t.resize(M);
  ws.l.resize(M);
  ws.kept.clear();
  // a pivot is at least the nugget; below half of it (or, with no nugget,
  // below rounding) the row adds nothing that can be told from rounding
  const double floor = std::max(0.5 * nugget, 64.0 * std::numeric_limits<double>::epsilon() * r_diag);
  double tt = 0.0;
  for (const arma::uword a : ws.order) {
    const std::size_t r = ws.kept.size();
    double ll = 0.0;
    for (std::size_t c = 0; c < r; ++c) {
      const arma::uword b = ws.kept[c];
      double d2 = 0.0;
      for (arma::uword j = 0; j < p; ++j) {
        const double h = Xw(a, j) - Xw(b, j);
        d2 += h * h;
      }
      double e = power(d2 / t2 + 1.0);
      const double* Lc = &ws.L[c * M];
      for (std::size_t i = 0; i < c; ++i) e -= Lc[i] * ws.l[i];
      e /= Lc[c];
      ws.l[c] = e;
      ll += e * e;
    }
    const double pivot = r_diag - ll;
    if (!(pivot > floor)) continue;
    const double piv = std::sqrt(pivot);
    double* Lr = &ws.L[r * M];
    double ka = k != nullptr ? k[a] : power(D[a] / t2 + 1.0);
    for (std::size_t c = 0; c < r; ++c) {
      Lr[c] = ws.l[c];
      ka -= ws.l[c] * ws.t[c];
    }
    Lr[r] = piv;
    ws.t[r] = ka / piv;
    tt += ws.t[r] * ws.t[r];
    ws.kept.push_back(a);
  }
  return r_diag - f * f * tt;
}

}  // namespace local
}  // namespace tpx

#endif
