// Exact k-nearest-neighbour search over a fixed set of points, with an
// optional "leave this point out" for queries made from the points themselves.
#ifndef TPX_INITIAL_KD_TREE_HPP
#define TPX_INITIAL_KD_TREE_HPP

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <numeric>
#include <queue>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tpx {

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

  // Max-heap: the top is the worst of the best candidates held so far.
  typedef std::priority_queue<Candidate, std::vector<Candidate>, std::less<Candidate>> Heap;

  struct QueryResult {
    std::vector<std::uint64_t> index;  // nearest first
    std::vector<double> dist2;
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
    heap.push(KDTree::Candidate{s, c});
  } else if (s < heap.top().dist2) {
    // A tie with the current worst keeps the one already held.
    heap.pop();
    heap.push(KDTree::Candidate{s, c});
  }
}

}  // namespace detail

inline KDTree::KDTree(const std::vector<double>& data_, std::uint64_t n_points_, std::uint64_t dim_,
               std::uint64_t leaf_size_)
    : data(data_), n_points(n_points_), dim(dim_), leaf_size(leaf_size_), root(nullptr) {
  if (dim == 0) throw std::invalid_argument("KDTree dimension must be > 0");
  if (data.size() != n_points * dim) throw std::invalid_argument("KDTree data size mismatch");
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
        heap.size() < k ? std::numeric_limits<double>::infinity() : heap.top().dist2;
    // NaN in diff fails this test, so that side is never searched.
    if (!(worst > diff * diff)) return;
    node = far_child;
  }
}

inline KDTree::QueryResult KDTree::knn_query(const double* query, std::uint64_t k, bool exclude,
                                      std::uint64_t self) const {
  std::vector<Candidate> storage;
  storage.reserve(k + 1);
  Heap heap(std::less<Candidate>(), std::move(storage));
  search_node(root, query, k, heap, exclude, self);
  QueryResult result;
  const std::size_t m = heap.size();
  result.index.resize(m);
  result.dist2.resize(m);
  for (std::size_t pos = m; pos-- > 0;) {
    result.index[pos] = heap.top().index;
    result.dist2[pos] = heap.top().dist2;
    heap.pop();
  }
  return result;
}

}  // namespace tpx

#endif
