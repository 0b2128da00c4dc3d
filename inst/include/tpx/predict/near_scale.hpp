// Local scales at scale: the Gaussian-weighted average of local_scale.hpp
// taken over the k training rows nearest the point (for a training row, the
// k nearest outside its tie group, and any rows tied in distance with the
// k-th) rather than over all n, found with the k-d tree. A scale then costs
// O(k + log n) instead of O(n): every training row's scale O(n (k + log n)),
// the bandwidth choice on its targets O(T k H). Far beyond the k-th
// neighbour the weights have vanished at the bandwidths a dense fit picks;
// where they have not, the scale is the weighted average of the k nearest,
// for training rows and new points alike, which keeps the scores
// exchangeable. An infinite bandwidth stays the global average (the
// training row's group left out), as over all n.
#ifndef TPX_PREDICT_NEAR_SCALE_HPP
#define TPX_PREDICT_NEAR_SCALE_HPP

#include "../third_party.hpp"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "../errors.hpp"
#include "../model/geometry.hpp"
#include "../parallel.hpp"
#include "local_scale.hpp"

namespace tpx {

// The training rows' weighted inputs in a k-d tree, their tie groups, and
// the number of neighbours a scale averages over. The tree holds the rows in
// a spatial order (medians split as for the blocks), and every training
// row's scale is computed in that order, so that the rows one search reads
// sit together in memory and the next search finds them in cache: at a
// million rows scattered reads, not arithmetic, would set the time.
class NearRows {
 public:
  NearRows(const arma::mat& X, const arma::vec& w, arma::uword k)
      : n_(X.n_rows), p_(X.n_cols), k_(k), id_(training_group_ids(X)) {
    if (k == 0) throw ArgumentError("a local scale needs at least one neighbour");
    if (n_ == 0 || p_ == 0) throw ArgumentError("a local scale needs training rows and inputs");
    const arma::mat Xw = weighted_inputs(X, w);
    order_.resize(n_);
    std::iota(order_.begin(), order_.end(), arma::uword(0));
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    median_split(Xw, order_, 0, n_, 32, pieces);
    position_.set_size(n_);
    data_.resize(n_ * p_);
    for (arma::uword t = 0; t < n_; ++t) {
      position_[order_[t]] = t;
      for (arma::uword j = 0; j < p_; ++j) data_[t * p_ + j] = Xw(order_[t], j);
    }
    tree_ = std::make_unique<KDTree>(data_, n_, p_, 32);
    size_.zeros(n_);
    for (arma::uword j = 0; j < n_; ++j) size_[id_[j]] += 1;
  }

  arma::uword n() const { return n_; }
  const arma::uvec& id() const { return id_; }
  // The training row at place t of the spatial order.
  arma::uword row_at(arma::uword t) const { return order_[t]; }

  // The rows outside group g (n: none) no farther from the point than the
  // k-th nearest of them, nearest first, as training row numbers: rows tied
  // in distance with the k-th all count, so the set does not depend on the
  // rows' order.
  const KDTree::QueryResult& around(const double* point, arma::uword g, KDTree::Query& buf) const {
    const std::uint64_t own = g < n_ ? size_[g] : 0;
    std::uint64_t want = std::min<std::uint64_t>(k_ + own + 1, n_);
    for (;;) {
      tree_->knn_query(point, want, false, 0, buf);
      KDTree::QueryResult& q = buf.result;
      std::size_t kept = 0;
      double kth = 0.0;
      bool beyond = false;
      for (std::size_t t = 0; t < q.index.size(); ++t) {
        const arma::uword row = order_[q.index[t]];
        if (own && id_[row] == g) continue;
        if (kept >= k_ && q.dist2[t] > kth) {
          beyond = true;
          break;
        }
        q.index[kept] = row;
        q.dist2[kept] = q.dist2[t];
        if (++kept == k_) kth = q.dist2[t];
      }
      // a query that ended on a tie with the k-th may have cut its rows
      if (beyond || want == n_) {
        q.index.resize(kept);
        q.dist2.resize(kept);
        return q;
      }
      want = std::min<std::uint64_t>(2 * want, n_);
    }
  }

  const KDTree::QueryResult& around_row(arma::uword r, KDTree::Query& buf) const {
    return around(data_.data() + position_[r] * p_, id_[r], buf);
  }

  // The scores' average without group g (n: with every row), for the
  // infinite bandwidth. `sums`: the scores summed per group id, `total`
  // their sum.
  double global_without(const arma::vec& sums, double total, arma::uword g) const {
    if (g >= n_) return total / static_cast<double>(n_);
    const double rest = static_cast<double>(n_ - size_[g]);
    return rest > 0.0 ? (total - sums[g]) / rest : std::numeric_limits<double>::quiet_NaN();
  }

 private:
  arma::uword n_, p_, k_;
  arma::uvec id_;
  arma::uvec size_;  // rows per group id
  std::vector<arma::uword> order_;  // training row at each place of the tree's data
  arma::uvec position_;             // and back
  std::vector<double> data_;
  std::unique_ptr<KDTree> tree_;
};

// The weighted average of `base` over the neighbours (nearest first), the
// weights relative to the nearest, which then has weight 1 and never
// underflows; NaN without neighbours.
inline double near_average(const KDTree::QueryResult& q, const arma::vec& base, double c) {
  if (q.index.empty()) return std::numeric_limits<double>::quiet_NaN();
  const double dmin = q.dist2.front();
  // distances that overflow: every weight equal
  if (!std::isfinite(dmin)) c = 0.0;
  double S = 0.0, W = 0.0;
  for (std::size_t t = 0; t < q.index.size(); ++t) {
    const double e = detail::relative_weight(q.dist2[t], dmin, c);
    S += e * base[q.index[t]];
    W += e;
  }
  return S / W;
}

namespace detail {

inline arma::vec group_sums(const arma::vec& base, const arma::uvec& id) {
  arma::vec sums(base.n_elem, arma::fill::zeros);
  for (arma::uword j = 0; j < base.n_elem; ++j) sums[id[j]] += base[j];
  return sums;
}

}  // namespace detail

// Every training row's scale without its group, on up to `threads` threads.
inline arma::vec near_training_scales(const NearRows& rows, const arma::vec& base,
                                      double bandwidth, int threads = 1) {
  const arma::uword n = rows.n();
  if (base.n_elem != n) throw ArgumentError("one score per training row needed");
  const double floor = scale_floor(base);
  arma::vec out(n);
  const std::ptrdiff_t nn = static_cast<std::ptrdiff_t>(n);
  if (std::isinf(bandwidth)) {
    const arma::vec sums = detail::group_sums(base, rows.id());
    const double total = arma::accu(base);
    for (arma::uword r = 0; r < n; ++r) {
      out[r] = std::max(rows.global_without(sums, total, rows.id()[r]), floor);
    }
    return out;
  }
  const double c = detail::inverse_two_h2(bandwidth);
  std::vector<KDTree::Query> bufs(static_cast<std::size_t>(std::max(threads, 1)));
  parallel::for_items(nn, 64, threads, true, [&](std::ptrdiff_t i, int slot) {
    const arma::uword r = rows.row_at(static_cast<arma::uword>(i));
    out[r] = std::max(near_average(rows.around_row(r, bufs[static_cast<std::size_t>(slot)]), base, c),
                      floor);
  });
  return out;
}

// The scale with every training row at each row of Pw (weighted inputs).
inline arma::vec near_point_scales(const NearRows& rows, const arma::vec& base,
                                   double bandwidth, const arma::mat& Pw, int threads = 1) {
  if (base.n_elem != rows.n()) throw ArgumentError("one score per training row needed");
  const double floor = scale_floor(base);
  const arma::uword m = Pw.n_rows, p = Pw.n_cols;
  arma::vec out(m);
  if (std::isinf(bandwidth)) {
    out.fill(std::max(arma::mean(base), floor));
    return out;
  }
  const double c = detail::inverse_two_h2(bandwidth);
  const int nt = std::max(threads, 1);
  arma::mat point(p, nt);
  std::vector<KDTree::Query> bufs(static_cast<std::size_t>(nt));
  parallel::for_items(static_cast<std::ptrdiff_t>(m), 64, nt, true, [&](std::ptrdiff_t i, int slot) {
    double* x = point.colptr(static_cast<arma::uword>(slot));
    for (arma::uword j = 0; j < p; ++j) x[j] = Pw(static_cast<arma::uword>(i), j);
    out[static_cast<arma::uword>(i)] =
        std::max(near_average(rows.around(x, rows.n(), bufs[static_cast<std::size_t>(slot)]), base, c),
                 floor);
  });
  return out;
}

// choose_bandwidth() over each target's k nearest rows outside its group:
// the same grid (multiples of the median distance to the nearest other
// group, then Inf), losses and tie rule.
inline BandwidthChoice choose_near_bandwidth(const NearRows& rows, const arma::vec& base,
                                             const arma::uvec& targets,
                                             const arma::vec& multipliers, int threads = 1,
                                             const arma::vec& shrinks = arma::vec(1, arma::fill::zeros)) {
  const arma::uword n = rows.n(), T = targets.n_elem, H = multipliers.n_elem + 1;
  if (base.n_elem != n) throw ArgumentError("one score per training row needed");
  detail::check_choice(n, targets, multipliers, shrinks);
  const std::ptrdiff_t tt = static_cast<std::ptrdiff_t>(T);
  std::vector<KDTree::QueryResult> near(T);
  arma::vec nearest(T);
  std::vector<KDTree::Query> bufs(static_cast<std::size_t>(std::max(threads, 1)));
  parallel::for_items(tt, 16, threads, true, [&](std::ptrdiff_t k, int slot) {
    const arma::uword t = static_cast<arma::uword>(k);
    // kept for every bandwidth below, so copied out of the buffer
    near[t] = rows.around_row(targets[t], bufs[static_cast<std::size_t>(slot)]);
    nearest[t] = near[t].dist2.empty() ? std::numeric_limits<double>::infinity()
                                       : std::sqrt(near[t].dist2.front());
  });
  BandwidthChoice out = detail::bandwidth_grid(nearest, multipliers);
  const arma::vec sums = detail::group_sums(base, rows.id());
  const double total = arma::accu(base);
  arma::mat avg(T, H);
  parallel::for_items(tt, 16, threads, true, [&](std::ptrdiff_t k, int) {
    const arma::uword t = static_cast<arma::uword>(k);
    for (arma::uword h = 0; h < H; ++h) {
      avg(t, h) = std::isinf(out.grid[h])
                      ? rows.global_without(sums, total, rows.id()[targets[t]])
                      : near_average(near[t], base, detail::inverse_two_h2(out.grid[h]));
    }
  });
  detail::pick_bandwidth(base, targets, shrinks, avg, out);
  return out;
}

}  // namespace tpx

#endif
