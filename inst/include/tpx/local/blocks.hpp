// Overlapping blocks of the training rows for the local model. The distinct
// inputs (under the fitted weighted distance) are split at medians into
// cores of at most `core` rows; a core's block is the core and the rows
// nearest the core's centre, `size` distinct inputs in all, whole tie groups
// at a time. A point is then served by its `blend` nearest block centres,
// with weights that fall to zero before a centre leaves that set, so a
// blended mean has no jumps.
#ifndef TPX_LOCAL_BLOCKS_HPP
#define TPX_LOCAL_BLOCKS_HPP

#include "../third_party.hpp"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "../checkpoint.hpp"
#include "../errors.hpp"
#include "../model/geometry.hpp"
#include "../model/groups.hpp"

namespace tpx {
namespace local {

struct BlockLayout {
  arma::mat centres;                // one row per block, in weighted inputs
  std::vector<arma::uvec> members;  // each block's training rows, ascending
};

// For each point, its blocks (nearest first) and their blending weights;
// rows are points, columns the `blend` slots.
struct BlockAssignment {
  arma::umat block;
  arma::mat weight;
};


// X: the scaled inputs, w: the fitted weights. O(n log n) for the split and
// one nearest-neighbour query of `size` points per block.
inline BlockLayout build_layout(const arma::mat& X, const arma::vec& w, arma::uword core,
                                arma::uword size) {
  const arma::uword n = X.n_rows;
  if (n < 2) throw ArgumentError("the local model needs at least two rows");
  if (core < 1 || size < 2) throw ArgumentError("blocks need a core of one row and two rows in all");
  const arma::mat Xw = weighted_inputs(X, w);
  // one representative per distinct input; rows_of[r]: the rows it stands for
  const TieGroups ties = find_tie_groups(X);
  std::vector<arma::uword> rep_row;
  std::vector<std::vector<arma::uword>> rows_of;
  {
    std::vector<std::int64_t> group_of(n, -1);
    for (std::size_t g = 0; g < ties.groups.size(); ++g) {
      for (const arma::uword r : ties.groups[g]) group_of[r] = static_cast<std::int64_t>(g);
    }
    for (arma::uword i = 0; i < n; ++i) {
      if (group_of[i] < 0) {
        rep_row.push_back(i);
        rows_of.push_back({i});
      } else if (ties.groups[static_cast<std::size_t>(group_of[i])][0] == i) {
        const arma::uvec& G = ties.groups[static_cast<std::size_t>(group_of[i])];
        rep_row.push_back(i);
        rows_of.emplace_back(G.begin(), G.end());
      }
    }
  }
  const arma::uword reps = rep_row.size();
  const arma::mat Z = Xw.rows(arma::uvec(rep_row));
  std::vector<arma::uword> idx(reps);
  for (arma::uword r = 0; r < reps; ++r) idx[r] = r;
  std::vector<std::pair<std::size_t, std::size_t>> cores;
  median_split(Z, idx, 0, reps, core, cores);

  const std::vector<double> data = row_major(Z);
  const KDTree tree(data, reps, Z.n_cols, 32);
  const std::uint64_t k = std::min<std::uint64_t>(size, reps);
  BlockLayout out;
  out.centres.set_size(cores.size(), Z.n_cols);
  out.members.resize(cores.size());
  std::vector<char> in(reps, 0);
  std::vector<arma::uword> chosen, rows;
  KDTree::Query buf;
  for (std::size_t b = 0; b < cores.size(); ++b) {
    arma::rowvec centre(Z.n_cols, arma::fill::zeros);
    for (std::size_t t = cores[b].first; t < cores[b].second; ++t) centre += Z.row(idx[t]);
    centre /= static_cast<double>(cores[b].second - cores[b].first);
    out.centres.row(b) = centre;
    chosen.clear();
    for (std::size_t t = cores[b].first; t < cores[b].second; ++t) {
      in[idx[t]] = 1;
      chosen.push_back(idx[t]);
    }
    const KDTree::QueryResult& near = tree.knn_query(centre.memptr(), k, false, 0, buf);
    for (const std::uint64_t r : near.index) {
      if (chosen.size() >= k) break;
      if (!in[r]) {
        in[r] = 1;
        chosen.push_back(static_cast<arma::uword>(r));
      }
    }
    rows.clear();
    for (const arma::uword r : chosen) {
      in[r] = 0;
      rows.insert(rows.end(), rows_of[r].begin(), rows_of[r].end());
    }
    std::sort(rows.begin(), rows.end());
    out.members[b] = arma::uvec(rows);
  }
  return out;
}

// The `blend` nearest centres of each row of Pw (weighted inputs), with
// weights (1 - D_b / D)^2, D the squared distance to the next centre (the
// first one not used), so a centre's weight is zero where it swaps with the
// next one. With no more centres than `blend`, D is twice the largest. The
// checkpoint is reached every few thousand points.
inline BlockAssignment assign_blocks(const arma::mat& centres, const arma::mat& Pw,
                                     arma::uword blend,
                                     const Checkpoint& checkpoint = Checkpoint()) {
  const arma::uword B = centres.n_rows;
  if (B == 0) throw ArgumentError("the local model has no blocks");
  if (centres.n_cols != Pw.n_cols) throw ArgumentError("points and blocks differ in columns");
  const arma::uword K = std::min<arma::uword>(std::max<arma::uword>(blend, 1), B);
  const bool spare = B > K;
  const std::vector<double> data = row_major(centres);
  const KDTree tree(data, B, centres.n_cols, 8);
  BlockAssignment out;
  out.block.set_size(Pw.n_rows, K);
  out.weight.set_size(Pw.n_rows, K);
  const arma::uword p = Pw.n_cols;
  const arma::uword want = K + (spare ? 1 : 0);
  std::vector<double> x(p);
  std::vector<arma::uword> order(B);
  std::vector<double> key(B), g(K);
  std::vector<arma::uword> pick(want);
  KDTree::Query buf;
  for (arma::uword i = 0; i < Pw.n_rows; ++i) {
    if (i % 4096 == 0) reach(checkpoint);
    for (arma::uword j = 0; j < p; ++j) x[j] = Pw(i, j);
    const KDTree::QueryResult& near = tree.knn_query(x.data(), want, false, 0, buf);
    bool far = false;
    for (const double d2 : near.dist2) far = far || !std::isfinite(d2);
    if (!far) {
      for (arma::uword s = 0; s < want; ++s) pick[s] = static_cast<arma::uword>(near.index[s]);
    } else {
      // squared distances overflow: rank the centres by |c|^2 - 2 x.c, which
      // orders them as the distances do, with x scaled down first
      double M = 0.0;
      for (arma::uword j = 0; j < p; ++j) M = std::max(M, std::fabs(x[j]));
      for (arma::uword b = 0; b < B; ++b) {
        double h = 0.0;
        for (arma::uword j = 0; j < p; ++j) {
          h += centres(b, j) * (centres(b, j) / M - 2.0 * (x[j] / M));
        }
        key[b] = h;
        order[b] = b;
      }
      std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(want),
                        order.end(), [&key](arma::uword a, arma::uword b) {
                          return key[a] < key[b] || (key[a] == key[b] && a < b);
                        });
      for (arma::uword s = 0; s < want; ++s) pick[s] = order[s];
    }
    // Weights (1 - D_s / D)^2 with D the squared distance to the next centre,
    // taken as (D - D_s)^2 = (2 a.e - |e|^2)^2 with a = x - c_next and
    // e = c_s - c_next: no difference of two large distances, so a far
    // point's weights keep their digits (the blend normalises them).
    double total = 0.0, top = 0.0;
    for (arma::uword s = 0; s < K; ++s) {
      out.block(i, s) = pick[s];
      if (!spare) {
        g[s] = 1.0;
        continue;
      }
      const arma::uword n = pick[K], c = pick[s];
      double sum = 0.0;
      for (arma::uword j = 0; j < p; ++j) {
        const double e = centres(c, j) - centres(n, j);
        const double a = x[j] - centres(n, j);
        sum += e * (2.0 * a - e);
      }
      g[s] = std::max(sum, 0.0);
      top = std::max(top, g[s]);
    }
    for (arma::uword s = 0; s < K; ++s) {
      const double u = spare ? (top > 0.0 && std::isfinite(top) ? g[s] / top : 0.0)
                             : 1.0 - near.dist2[s] / (2.0 * near.dist2[K - 1]);
      out.weight(i, s) = u * u;
      total += u * u;
    }
    if (!(total > 0.0) || !std::isfinite(total)) {
      // equidistant from every centre used and the next: share among the nearest
      for (arma::uword s = 0; s < K; ++s) out.weight(i, s) = s == 0 ? 1.0 : 0.0;
      if (!far) {
        for (arma::uword s = 1; s < K; ++s) {
          out.weight(i, s) = near.dist2[s] == near.dist2[0] ? 1.0 : 0.0;
        }
      }
    }
  }
  return out;
}

// How a point's standard deviation blends its blocks': the weighted
// average of the sds, or of the precisions 1 / sd^2 (a block that barely
// reaches a point, its sd grown as its kernel weights vanish, then counts
// for little).
enum class SdBlend { weighted, precision };

// Each point's blend of what its blocks give it: sum_k w(i,k) v(i,k) /
// sum_k w(i,k) over its slots, or with `precision` (for sds) 1 / sqrt(sum_k
// w(i,k) / v(i,k)^2 / sum_k w(i,k)), slots of weight 0 left out;
// `values[b]` holds block b's values at its slots in their order in `a`
// (column by column), or is null for a block that serves no point. The sums
// are taken in long double, slot by slot, as R's rowSums() takes them, so
// fits from before keep their last digits.
inline arma::vec blend_values(const BlockAssignment& a,
                              const std::vector<const std::vector<double>*>& values,
                              SdBlend rule = SdBlend::weighted) {
  const arma::uword n = a.block.n_rows, K = a.block.n_cols;
  const bool precision = rule == SdBlend::precision;
  std::vector<std::size_t> next(values.size(), 0);
  std::vector<long double> num(n, 0.0L), den(n, 0.0L);
  for (arma::uword k = 0; k < K; ++k) {
    for (arma::uword i = 0; i < n; ++i) {
      const arma::uword b = a.block(i, k);
      if (b >= values.size() || values[b] == nullptr || next[b] >= values[b]->size()) {
        throw ArgumentError("a block serving a point has no value for it");
      }
      const double w = a.weight(i, k);
      const double v = (*values[b])[next[b]++];
      num[i] += precision ? (w > 0.0 ? w / (v * v) : 0.0) : w * v;
      den[i] += w;
    }
  }
  for (std::size_t b = 0; b < values.size(); ++b) {
    if (values[b] != nullptr && next[b] != values[b]->size()) {
      throw ArgumentError("a block has values for points it does not serve");
    }
  }
  arma::vec out(n);
  for (arma::uword i = 0; i < n; ++i) {
    const double r = static_cast<double>(num[i]) / static_cast<double>(den[i]);
    out[i] = precision ? 1.0 / std::sqrt(r) : r;
  }
  return out;
}

// The k training rows nearest (under the weights w) each block's centre,
// the mean of its members' weighted inputs, nearest first: the regions the
// choice of interleaved parts is judged on.
inline std::vector<arma::uvec> nearest_to_blocks(const arma::mat& X, const arma::vec& w,
                                                 const std::vector<arma::uvec>& blocks,
                                                 arma::uword k) {
  if (k < 1 || k > X.n_rows) throw ArgumentError("k must be from 1 to the number of rows");
  const arma::mat Xw = weighted_inputs(X, w);
  const std::vector<double> data = row_major(Xw);
  const KDTree tree(data, Xw.n_rows, Xw.n_cols, 32);
  std::vector<arma::uvec> out;
  out.reserve(blocks.size());
  arma::rowvec centre(Xw.n_cols);
  KDTree::Query buf;
  for (const arma::uvec& rows : blocks) {
    if (rows.is_empty()) throw ArgumentError("a block has no rows");
    centre = arma::mean(Xw.rows(rows), 0);
    const KDTree::QueryResult& near = tree.knn_query(centre.memptr(), k, false, 0, buf);
    arma::uvec r(k);
    for (arma::uword j = 0; j < k; ++j) r[j] = static_cast<arma::uword>(near.index[j]);
    out.push_back(r);
  }
  return out;
}

}  // namespace local
}  // namespace tpx

#endif
