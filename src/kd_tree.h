// Exact k-nearest-neighbour search over a fixed set of points, with an
// optional "leave this point out" for queries made from the points themselves.
#ifndef TPX_KD_TREE_H
#define TPX_KD_TREE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <queue>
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

  void search_node(const Node* node, const double* query, std::uint64_t k, Heap& heap,
                   bool exclude, std::uint64_t self) const;

  const std::vector<double>& data;
  std::uint64_t n_points;
  std::uint64_t dim;
  std::uint64_t leaf_size;
  std::vector<std::uint64_t> perm;
  std::deque<Node> nodes;  // appending never moves a node, so child pointers stay valid
  Node* root;

 private:
  Node* build(std::uint64_t start, std::uint64_t end);
  double dist2_to(const double* query, std::uint64_t c) const;
};

}  // namespace tpx

#endif
