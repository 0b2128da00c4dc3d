// The geometry of the weighted inputs: squared distances, always summed from
// coordinate differences (the expanded form |a|^2 + |b|^2 - 2 a.b cancels for
// data far from the origin), and exact k-nearest-neighbour search over a
// fixed set of points, with an optional "leave this point out" for queries
// made from the points themselves.
#ifndef TPX_MODEL_GEOMETRY_HPP
#define TPX_MODEL_GEOMETRY_HPP

#include "../third_party.hpp"
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include "../errors.hpp"
#include "../parallel.hpp"

namespace tpx {

inline arma::mat weighted_inputs(const arma::mat& X, const arma::vec& w) {
  if (w.n_elem != X.n_cols) {
    throw ArgumentError("weighted_inputs: need one weight per input column");
  }
  arma::mat Xw = X;
  // Column by column through memptr: a 0-row matrix has no column to view.
  for (arma::uword j = 0; j < X.n_cols && X.n_rows > 0; ++j) {
    const double s = std::sqrt(w[j]);
    double* c = Xw.colptr(j);
    for (arma::uword i = 0; i < X.n_rows; ++i) c[i] *= s;
  }
  return Xw;
}

// Upper triangle (diagonal zero) of D(i,k) = sum_j w_j (X(i,j) - X(k,j))^2,
// the one route to every kernel matrix: fit, prediction and rebuilt fit
// objects get the same bits. The strictly lower triangle is not written.
// D must be n x n.
inline void weighted_dist2_upper(arma::mat& D, const arma::mat& X, const arma::vec& w,
                                 int threads = 1) {
  const arma::uword n = X.n_rows, p = X.n_cols;
  if (w.n_elem != p) throw ArgumentError("weighted_inputs: need one weight per input column");
  if (D.n_rows != n || D.n_cols != n) throw ArgumentError("weighted distances: D is not n x n");
  const std::ptrdiff_t nn = static_cast<std::ptrdiff_t>(n);
  double* out = D.memptr();
  parallel::for_items(nn, 16, threads, nn >= 256, [&](std::ptrdiff_t k, int) {
    double* col = out + k * nn;
    for (std::ptrdiff_t i = 0; i <= k; ++i) col[i] = 0.0;
    for (arma::uword j = 0; j < p; ++j) {
      const double wj = w[j];
      if (wj == 0.0) continue;  // a zero weight contributes nothing
      const double* c = X.colptr(j);
      const double ck = c[k];
      for (std::ptrdiff_t i = 0; i < k; ++i) {
        const double diff = c[i] - ck;
        col[i] = wj * (diff * diff) + col[i];
      }
    }
    col[k] = 0.0;
  });
}

// Squared distances from point `row` of Xw_new to every training row.
inline void point_dist2(const arma::mat& Xw_train, const arma::mat& Xw_new, arma::uword row,
                        double* out) {
  const arma::uword n = Xw_train.n_rows, p = Xw_train.n_cols;
  std::fill(out, out + n, 0.0);
  for (arma::uword l = 0; l < p; ++l) {
    const double* c = Xw_train.colptr(l);
    const double x = Xw_new(row, l);
    for (arma::uword j = 0; j < n; ++j) {
      const double diff = c[j] - x;
      out[j] += diff * diff;
    }
  }
}

class KDTree {
 public:
  struct Node {
    bool is_leaf;
    std::uint64_t split_dim;
    double split_value;
    std::uint64_t point;  // the median point, stored at internal nodes
    std::uint64_t begin;  // leaf range in perm
    std::uint64_t end;
    Node* left;
    Node* right;
  };

  struct Candidate {
    double dist2;
    std::uint64_t index;
    // Only the distance orders candidates.
    bool operator<(const Candidate& other) const { return dist2 < other.dist2; }
  };

  // Max-heap (std::push_heap order): the front is the worst of the best
  // candidates held so far.
  typedef std::vector<Candidate> Heap;

  struct QueryResult {
    std::vector<std::uint64_t> index;  // nearest first
    std::vector<double> dist2;
  };

  // A query's buffers, kept from one query to the next: a loop of queries
  // allocates nothing once they have grown to k.
  struct Query {
    Heap heap;
    QueryResult result;
  };

  // `data` holds n_points rows of dim coordinates, one row after another; the
  // tree keeps a reference to it, so it must outlive the tree.
  KDTree(const std::vector<double>& data, std::uint64_t n_points, std::uint64_t dim,
         std::uint64_t leaf_size);

  KDTree(const KDTree&) = delete;
  KDTree& operator=(const KDTree&) = delete;

  // Up to k nearest points to `query` (dim coordinates), in ascending squared
  // distance; with `exclude`, the point numbered `self` is never reported.
  QueryResult knn_query(const double* query, std::uint64_t k, bool exclude,
                        std::uint64_t self) const;
  // The same into q.result, which it returns.
  const QueryResult& knn_query(const double* query, std::uint64_t k, bool exclude,
                               std::uint64_t self, Query& q) const;

  std::uint64_t size() const { return n_points; }

 private:
  void search_node(const Node* node, const double* query, std::uint64_t k, Heap& heap,
                   bool exclude, std::uint64_t self) const;

  const std::vector<double>& data;
  std::uint64_t n_points;
  std::uint64_t dim;
  std::uint64_t leaf_size;
  std::vector<std::uint64_t> perm;
  std::deque<Node> nodes;  // appending never moves a node, so child pointers stay valid
  Node* root;

  Node* build(std::uint64_t start, std::uint64_t end);
  double dist2_to(const double* query, std::uint64_t c) const;
};



namespace detail {

inline void offer(KDTree::Heap& heap, std::uint64_t k, double s, std::uint64_t c) {
  if (heap.size() < k) {
    heap.push_back(KDTree::Candidate{s, c});
    std::push_heap(heap.begin(), heap.end());
  } else if (s < heap.front().dist2) {
    // A tie with the current worst keeps the one already held.
    std::pop_heap(heap.begin(), heap.end());
    heap.back() = KDTree::Candidate{s, c};
    std::push_heap(heap.begin(), heap.end());
  }
}

}  // namespace detail

inline KDTree::KDTree(const std::vector<double>& data_, std::uint64_t n_points_, std::uint64_t dim_,
               std::uint64_t leaf_size_)
    : data(data_), n_points(n_points_), dim(dim_), leaf_size(leaf_size_), root(nullptr) {
  if (dim == 0) throw ArgumentError("KDTree dimension must be > 0");
  if (data.size() != n_points * dim) throw ArgumentError("KDTree data size mismatch");
  perm.resize(n_points);
  std::iota(perm.begin(), perm.end(), std::uint64_t(0));
  root = build(0, n_points);
}

inline KDTree::Node* KDTree::build(std::uint64_t start, std::uint64_t end) {
  nodes.push_back(Node{false, 0, 0.0, 0, 0, 0, nullptr, nullptr});
  Node* node = &nodes.back();

  if (end - start <= leaf_size) {
    node->is_leaf = true;
    node->begin = start;
    node->end = end;
    return node;
  }

  const double* x = data.data();
  std::uint64_t best_dim = 0;
  double best_spread = -1.0;
  for (std::uint64_t d = 0; d < dim; ++d) {
    double hi = -std::numeric_limits<double>::infinity();
    double lo = std::numeric_limits<double>::infinity();
    for (std::uint64_t i = start; i < end; ++i) {
      const double v = x[perm[i] * dim + d];
      if (v > hi) hi = v;
      if (v < lo) lo = v;
    }
    const double spread = hi - lo;
    if (spread > best_spread) {
      best_spread = spread;
      best_dim = d;
    }
  }

  const std::uint64_t mid = start + (end - start) / 2;
  if (start < end && mid < end) {
    const std::uint64_t sd = best_dim, dm = dim;
    std::nth_element(perm.begin() + start, perm.begin() + mid, perm.begin() + end,
                     [x, sd, dm](std::uint64_t a, std::uint64_t b) {
                       return x[a * dm + sd] < x[b * dm + sd];
                     });
  }

  node->is_leaf = false;
  node->split_dim = best_dim;
  node->point = perm[mid];
  node->split_value = x[node->point * dim + best_dim];
  node->left = build(start, mid);
  node->right = build(mid + 1, end);
  return node;
}

inline double KDTree::dist2_to(const double* query, std::uint64_t c) const {
  const double* xc = data.data() + c * dim;
  double s = 0.0;
  for (std::uint64_t d = 0; d < dim; ++d) {
    const double diff = query[d] - xc[d];
    s += diff * diff;
  }
  return s;
}

inline void KDTree::search_node(const Node* node, const double* query, std::uint64_t k, Heap& heap,
                         bool exclude, std::uint64_t self) const {
  while (node != nullptr) {
    if (node->is_leaf) {
      for (std::uint64_t i = node->begin; i < node->end; ++i) {
        const std::uint64_t c = perm[i];
        if (exclude && c == self) continue;
        detail::offer(heap, k, dist2_to(query, c), c);
      }
      return;
    }

    const std::uint64_t c = node->point;
    if (!(exclude && c == self)) detail::offer(heap, k, dist2_to(query, c), c);

    const double diff = query[node->split_dim] - node->split_value;
    const Node* near_child = diff <= 0.0 ? node->left : node->right;
    const Node* far_child = diff <= 0.0 ? node->right : node->left;
    search_node(near_child, query, k, heap, exclude, self);

    const double worst =
        heap.size() < k ? std::numeric_limits<double>::infinity() : heap.front().dist2;
    // NaN in diff fails this test, so that side is never searched.
    if (!(worst > diff * diff)) return;
    node = far_child;
  }
}

inline const KDTree::QueryResult& KDTree::knn_query(const double* query, std::uint64_t k,
                                                    bool exclude, std::uint64_t self,
                                                    Query& q) const {
  Heap& heap = q.heap;
  heap.clear();
  heap.reserve(k);
  search_node(root, query, k, heap, exclude, self);
  QueryResult& result = q.result;
  const std::size_t m = heap.size();
  result.index.resize(m);
  result.dist2.resize(m);
  for (std::size_t pos = m; pos-- > 0;) {
    result.index[pos] = heap.front().index;
    result.dist2[pos] = heap.front().dist2;
    std::pop_heap(heap.begin(), heap.end());
    heap.pop_back();
  }
  return result;
}

inline KDTree::QueryResult KDTree::knn_query(const double* query, std::uint64_t k, bool exclude,
                                             std::uint64_t self) const {
  Query q;
  knn_query(query, k, exclude, self, q);
  return std::move(q.result);
}

// Rows of Z as one row after another, as the k-d tree takes them.
inline std::vector<double> row_major(const arma::mat& Z) {
  std::vector<double> out(Z.n_elem);
  for (arma::uword i = 0; i < Z.n_rows; ++i) {
    for (arma::uword j = 0; j < Z.n_cols; ++j) out[i * Z.n_cols + j] = Z(i, j);
  }
  return out;
}

// Up to this many points are compared with every row: building a k-d tree
// over many rows costs about as much as comparing that many points.
constexpr arma::uword kNearestByComparison = 32;

// Squared distance from each row of Pw to its nearest row of Xw (weighted
// inputs both; infinite when Xw has no rows). A few points are compared with
// every row, more go through a k-d tree; the distance to a row is summed
// over the inputs in the same order either way, so the numbers are the same.
inline arma::vec nearest_dist2(const arma::mat& Xw, const arma::mat& Pw) {
  const arma::uword n = Xw.n_rows, p = Xw.n_cols;
  arma::vec out(Pw.n_rows);
  out.fill(std::numeric_limits<double>::infinity());
  if (n == 0 || Pw.n_rows == 0) return out;
  if (Pw.n_rows <= kNearestByComparison) {
    std::vector<double> s(n);
    for (arma::uword i = 0; i < Pw.n_rows; ++i) {
      std::fill(s.begin(), s.end(), 0.0);
      for (arma::uword d = 0; d < p; ++d) {
        const double* x = Xw.colptr(d);
        const double q = Pw(i, d);
        for (arma::uword c = 0; c < n; ++c) {
          const double diff = q - x[c];
          s[c] += diff * diff;
        }
      }
      out[i] = *std::min_element(s.begin(), s.end());
    }
    return out;
  }
  const std::vector<double> data = row_major(Xw);
  const KDTree tree(data, n, p, 32);
  std::vector<double> q(p);
  KDTree::Query buf;
  for (arma::uword i = 0; i < Pw.n_rows; ++i) {
    for (arma::uword d = 0; d < p; ++d) q[d] = Pw(i, d);
    out[i] = tree.knn_query(q.data(), 1, false, 0, buf).dist2[0];
  }
  return out;
}

// Splits idx[begin, end) (rows of Z) at the median of its widest coordinate
// until no piece has more than `core` rows; the pieces, as ranges of idx, go
// to `out`. Ties in a coordinate are broken by the index, so the split is a
// function of the data alone.
inline void median_split(const arma::mat& Z, std::vector<arma::uword>& idx, std::size_t begin,
                         std::size_t end, std::size_t core,
                         std::vector<std::pair<std::size_t, std::size_t>>& out) {
  if (end - begin <= core) {
    out.emplace_back(begin, end);
    return;
  }
  arma::uword widest = 0;
  double spread = -1.0;
  for (arma::uword j = 0; j < Z.n_cols; ++j) {
    double lo = Z(idx[begin], j), hi = lo;
    for (std::size_t k = begin + 1; k < end; ++k) {
      lo = std::min(lo, Z(idx[k], j));
      hi = std::max(hi, Z(idx[k], j));
    }
    if (hi - lo > spread) {
      spread = hi - lo;
      widest = j;
    }
  }
  const std::size_t mid = begin + (end - begin) / 2;
  std::nth_element(idx.begin() + static_cast<std::ptrdiff_t>(begin),
                   idx.begin() + static_cast<std::ptrdiff_t>(mid),
                   idx.begin() + static_cast<std::ptrdiff_t>(end),
                   [&Z, widest](arma::uword a, arma::uword b) {
                     const double za = Z(a, widest), zb = Z(b, widest);
                     return za < zb || (za == zb && a < b);
                   });
  median_split(Z, idx, begin, mid, core, out);
  median_split(Z, idx, mid, end, core, out);
}

}  // namespace tpx

#endif
