// Local scales for locally adaptive conformal scores: around a point, the
// Gaussian-weighted average of the training rows' absolute scores, each row's
// tie group left out where the row itself is scored or left out, so the
// adaptive scores stay exchangeable.
#ifndef TPX_PREDICT_LOCAL_SCALE_HPP
#define TPX_PREDICT_LOCAL_SCALE_HPP

#include "../third_party.hpp"
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "../errors.hpp"
#include "../model/geometry.hpp"
#include "../model/groups.hpp"
#include "../parallel.hpp"

namespace tpx {

// What prediction needs: the bandwidth (Inf: one constant scale) and the
// absolute scores being averaged, one per training row.
struct LocalScale {
  double bandwidth;
  const arma::vec& base;
};

// One id per row: the first row of its tie group, the row itself otherwise.
inline arma::uvec group_ids(const TieGroups& ties, arma::uword n) {
  arma::uvec id = arma::regspace<arma::uvec>(0, n - 1);
  if (n == 0) return arma::uvec();
  for (const arma::uvec& G : ties.groups) {
    for (const arma::uword l : G) id[l] = G[0];
  }
  return id;
}

// The same grouping as prediction's candidates: one group of every row
// leaves no model, so its rows count as singletons.
inline arma::uvec training_group_ids(const arma::mat& X) {
  TieGroups ties = find_tie_groups(X);
  if (ties.groups.size() == 1 && ties.groups.front().n_elem == X.n_rows) ties = TieGroups();
  return group_ids(ties, X.n_rows);
}

// Scales are kept above this, so a score never divides by zero where the
// neighbours' residuals all vanish.
inline double scale_floor(const arma::vec& base) {
  return base.n_elem ? 1e-8 * arma::mean(base) : 0.0;
}

namespace detail {



// Kernel weight relative to the nearest kept row, which then has weight 1
// and never underflows; c = 1 / (2 h^2), 0 for an infinite bandwidth.
inline double relative_weight(double dist2, double dmin, double c) {
  if (c == 0.0) return 1.0;
  return std::exp(-(dist2 - dmin) * c);
}

inline double inverse_two_h2(double bandwidth) {
  return std::isinf(bandwidth) ? 0.0 : 0.5 / (bandwidth * bandwidth);
}

}  // namespace detail

// Weighted average of `base` over the rows whose id is not `skip` (n: skip
// none), at distances dist2. NaN when no row is kept; the plain average when
// every distance overflows.
inline double local_average(const double* dist2, const arma::vec& base, const arma::uvec& id,
                            arma::uword skip, double bandwidth) {
  const arma::uword n = base.n_elem;
  double dmin = std::numeric_limits<double>::infinity();
  bool any = false;
  for (arma::uword j = 0; j < n; ++j) {
    if (id[j] == skip) continue;
    any = true;
    dmin = std::min(dmin, dist2[j]);
  }
  if (!any) return std::numeric_limits<double>::quiet_NaN();
  const double c = std::isfinite(dmin) ? detail::inverse_two_h2(bandwidth) : 0.0;
  double S = 0.0, W = 0.0;
  for (arma::uword j = 0; j < n; ++j) {
    if (id[j] == skip) continue;
    const double e = detail::relative_weight(dist2[j], dmin, c);
    S += e * base[j];
    W += e;
  }
  return S / W;
}

// At one new point: into out[j] the local scale without row j's group, for
// every row j, in O(n): the full sums less the group's, recomputed directly
// for the one group (at most) that carries nearly all the weight, where the
// difference would cancel. gs, gsa: scratch of n doubles. Returns the scale
// with every row.
inline double local_scales_without(const double* dist2, const arma::vec& base,
                                   const arma::uvec& id, double bandwidth, double* gs,
                                   double* gsa, double* out) {
  const arma::uword n = base.n_elem;
  double dmin = std::numeric_limits<double>::infinity();
  for (arma::uword j = 0; j < n; ++j) dmin = std::min(dmin, dist2[j]);
  const double c = std::isfinite(dmin) ? detail::inverse_two_h2(bandwidth) : 0.0;
  double S = 0.0, W = 0.0;
  for (arma::uword j = 0; j < n; ++j) gs[id[j]] = gsa[id[j]] = 0.0;
  for (arma::uword j = 0; j < n; ++j) {
    const double e = detail::relative_weight(dist2[j], dmin, c);
    gs[id[j]] += e;
    gsa[id[j]] += e * base[j];
    S += e * base[j];
    W += e;
  }
  constexpr double kCancel = 1e-8;
  arma::uword direct_id = n;
  double direct = 0.0;
  for (arma::uword j = 0; j < n; ++j) {
    const double Wg = W - gs[id[j]], Sg = S - gsa[id[j]];
    if (Wg > kCancel * W && Sg >= kCancel * S) {
      out[j] = Sg / Wg;
      continue;
    }
    if (direct_id != id[j]) {
      direct_id = id[j];
      direct = local_average(dist2, base, id, direct_id, bandwidth);
    }
    out[j] = direct;
  }
  return S / W;
}

// Local scale of every training row without its own group, all pairs: O(n^2).
inline arma::vec training_local_scales(const arma::mat& Xw, const arma::vec& base,
                                       const arma::uvec& id, double bandwidth, int threads = 1) {
  const arma::uword n = Xw.n_rows;
  if (base.n_elem != n || id.n_elem != n) throw ArgumentError("one score per training row needed");
  const double floor = scale_floor(base);
  arma::vec out(n);
  arma::mat scratch(n, std::max(threads, 1));
  const std::ptrdiff_t nn = static_cast<std::ptrdiff_t>(n);
  parallel::for_items(nn, 16, threads, true, [&](std::ptrdiff_t i, int slot) {
    double* dist = scratch.colptr(static_cast<arma::uword>(slot));
    const arma::uword r = static_cast<arma::uword>(i);
    point_dist2(Xw, Xw, r, dist);
    out[r] = std::max(local_average(dist, base, id, id[r], bandwidth), floor);
  });
  return out;
}

struct BandwidthChoice {
  double bandwidth;
  double shrink = 0.0;  // share of the global scale mixed into every local one
  double unit;      // median distance from a target row to its nearest other group
  arma::vec grid;   // bandwidths tried, the last one Inf
  arma::vec loss;   // mean squared leave-one-out error per bandwidth, at `shrink`
  arma::mat losses;  // the same per bandwidth (rows) and shrink tried (columns)
};

// The scores whose local averages are the shrunk scales: with weights that
// sum to one, the average of (1 - a) base + a mean(base) is (1 - a) times the
// local average plus a times the global scale, so every local scale, at a
// training row or a new point, stays above a times the global one. Few
// neighbours with small residuals can then no longer shrink an interval to
// nothing.
inline arma::vec shrunk_scores(const arma::vec& base, double shrink) {
  if (shrink == 0.0 || base.n_elem == 0) return base;
  return (1.0 - shrink) * base + shrink * arma::mean(base);
}

namespace detail {

inline void check_choice(arma::uword n, const arma::uvec& targets, const arma::vec& multipliers,
                         const arma::vec& shrinks) {
  if (n < 2 || targets.n_elem == 0) throw ArgumentError("a bandwidth needs at least two rows");
  for (const arma::uword t : targets) {
    if (t >= n) throw ArgumentError("target rows out of range");
  }
  if (!multipliers.is_finite() || (multipliers.n_elem && multipliers.min() <= 0.0)) {
    throw ArgumentError("bandwidth multipliers must be finite and positive");
  }
  if (shrinks.n_elem == 0 || !shrinks.is_finite() || shrinks.min() < 0.0 || shrinks.max() > 1.0) {
    throw ArgumentError("shrinks must be numbers in [0, 1]");
  }
}

// The grid: multipliers times the median of `nearest`, then Inf (all Inf
// when that median is 0 or not finite).
inline BandwidthChoice bandwidth_grid(const arma::vec& nearest, const arma::vec& multipliers) {
  const arma::uword H = multipliers.n_elem + 1;
  BandwidthChoice out;
  out.unit = arma::median(nearest);
  out.grid.set_size(H);
  const bool usable = std::isfinite(out.unit) && out.unit > 0.0;
  for (arma::uword h = 0; h + 1 < H; ++h) {
    out.grid[h] = usable ? multipliers[h] * out.unit : std::numeric_limits<double>::infinity();
  }
  out.grid[H - 1] = std::numeric_limits<double>::infinity();
  return out;
}

// The losses of the local averages avg (targets x bandwidths of out.grid)
// at every shrink, and the choice: from the widest bandwidth and the largest
// shrink down, strict improvements only.
inline void pick_bandwidth(const arma::vec& base, const arma::uvec& targets,
                           const arma::vec& shrinks, const arma::mat& avg, BandwidthChoice& out) {
  const arma::uword T = targets.n_elem, H = out.grid.n_elem;
  const double global = arma::mean(base);
  const arma::uword L = shrinks.n_elem;
  out.losses.set_size(H, L);
  for (arma::uword l = 0; l < L; ++l) {
    const double a = shrinks[l];
    for (arma::uword h = 0; h < H; ++h) {
      double sum = 0.0;
      for (arma::uword k = 0; k < T; ++k) {
        const double scale = a == 0.0 ? avg(k, h) : (1.0 - a) * avg(k, h) + a * global;
        const double e = base[targets[k]] - scale;
        sum += e * e;
      }
      out.losses(h, l) = sum / static_cast<double>(T);
    }
  }
  const arma::uvec by_shrink = arma::sort_index(shrinks);
  arma::uword best_h = H - 1, best_l = by_shrink[L - 1];
  for (arma::uword h = H; h-- > 0;) {
    for (arma::uword i = L; i-- > 0;) {
      const arma::uword l = by_shrink[i];
      if (out.losses(h, l) < out.losses(best_h, best_l)) {
        best_h = h;
        best_l = l;
      }
    }
  }
  out.bandwidth = out.grid[best_h];
  out.shrink = shrinks[best_l];
  out.loss = out.losses.col(best_l);
}

}  // namespace detail

// The bandwidth and shrink whose local scales, each row's own group left
// out, best predict the rows' absolute scores: leave-one-out squared error
// over the target rows, on the grid multipliers times the median
// nearest-neighbour distance, plus an infinite bandwidth (one constant
// scale), each with every shrink in `shrinks` (in [0, 1]). Ties go to the
// wider bandwidth, then to the larger shrink.
inline BandwidthChoice choose_bandwidth(const arma::mat& Xw, const arma::vec& base,
                                        const arma::uvec& id, const arma::uvec& targets,
                                        const arma::vec& multipliers, int threads = 1,
                                        const arma::vec& shrinks = arma::vec(1, arma::fill::zeros)) {
  const arma::uword n = Xw.n_rows, T = targets.n_elem, H = multipliers.n_elem + 1;
  if (base.n_elem != n || id.n_elem != n) throw ArgumentError("one score per training row needed");
  detail::check_choice(n, targets, multipliers, shrinks);
  const int nt = std::max(threads, 1);
  arma::mat scratch(n, nt);
  arma::vec nearest(T);
  const std::ptrdiff_t tt = static_cast<std::ptrdiff_t>(T);
  parallel::for_items(tt, 16, nt, true, [&](std::ptrdiff_t k, int slot) {
    double* dist = scratch.colptr(static_cast<arma::uword>(slot));
    const arma::uword r = targets[static_cast<arma::uword>(k)];
    point_dist2(Xw, Xw, r, dist);
    double m = std::numeric_limits<double>::infinity();
    for (arma::uword j = 0; j < n; ++j) {
      if (id[j] != id[r]) m = std::min(m, dist[j]);
    }
    nearest[static_cast<arma::uword>(k)] = std::sqrt(m);
  });
  BandwidthChoice out = detail::bandwidth_grid(nearest, multipliers);
  // one local average per target and bandwidth, the errors summed in order
  // afterwards, so the choice does not depend on the thread count
  arma::mat avg(T, H);
  parallel::for_items(tt, 16, nt, true, [&](std::ptrdiff_t k, int slot) {
    double* dist = scratch.colptr(static_cast<arma::uword>(slot));
    const arma::uword r = targets[static_cast<arma::uword>(k)];
    point_dist2(Xw, Xw, r, dist);
    for (arma::uword h = 0; h < H; ++h) {
      avg(static_cast<arma::uword>(k), h) = local_average(dist, base, id, id[r], out.grid[h]);
    }
  });
  detail::pick_bandwidth(base, targets, shrinks, avg, out);
  return out;
}

}  // namespace tpx

#endif
