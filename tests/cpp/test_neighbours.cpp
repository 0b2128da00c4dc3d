// The initial estimate's pieces against independent computations: the
// neighbour search against brute force, the neighbour scale, softmax and the
// column range, and the initial objective's gradient against finite differences.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <tpx/tpx.hpp>

#include "check.h"

namespace {

// Deterministic scattered values in [0, 1).
double scatter(double i) {
  // The large factor makes nearby arguments land on unrelated fractions. Subtracting the floor
  // also works for negative s: -2.3 gives -2.3 + 3 = 0.7.
  const double s = std::sin(i * 12.9898 + 78.233) * 43758.5453;
  return s - std::floor(s);
}

// Two cells share an argument when they are 131 rows and 7 columns apart; the shapes used here do
// not reach that, so no value repeats by construction. The offset gives each caller different
// data.
arma::mat scattered(arma::uword n, arma::uword p, double offset) {
  arma::mat X(n, p);
  for (arma::uword i = 0; i < n; ++i)
    for (arma::uword j = 0; j < p; ++j) X(i, j) = scatter(offset + 7.0 * i + 131.0 * j);
  return X;
}

// k is the number asked for, which can exceed the number of other rows.
std::string label(const std::string& name, arma::uword n, arma::uword p, std::uint64_t k) {
  return name + " n=" + std::to_string(n) + " p=" + std::to_string(p) + " k=" + std::to_string(k);
}

// ---------------------------------------------------------------------------
// kNN against brute force

double row_dist2(const arma::mat& X, arma::uword a, arma::uword b) {
  // The squares are summed in column order. check_knn compares with ==, so another order of
  // addition could differ in the last bit and fail.
  double s = 0.0;
  for (arma::uword j = 0; j < X.n_cols; ++j) {
    const double d = X(a, j) - X(b, j);
    s += d * d;
  }
  return s;
}

// Distances must equal the k' smallest brute-force distances; indices must be
// other rows, distinct, and lie at the reported distance (any order among ties).
void check_knn(const arma::mat& X, std::uint64_t k, const std::string& name) {
  const arma::uword n = X.n_rows;
  const std::string tag = label(name, n, X.n_cols, k);
  const tpx::KnnResult nb = tpx::knn_distances(X, k);
  // A row has n - 1 others at most, so a larger request is cut down: n = 16 with k = 20 gives 15
  // columns.
  const arma::uword kk = std::min<arma::uword>(k, n - 1);
  check(nb.index.n_rows == n && nb.index.n_cols == kk && nb.dist.n_rows == n &&
            nb.dist.n_cols == kk,
        tag + ": shape");
  // The loops below index nb up to n and kk, so a result of the wrong shape must stop here, after
  // its check has been recorded.
  if (nb.dist.n_cols != kk || nb.dist.n_rows != n) return;
  bool dist_ok = true, index_ok = true;
  for (arma::uword i = 0; i < n; ++i) {
    std::vector<double> all;
    for (arma::uword r = 0; r < n; ++r)
      if (r != i) all.push_back(row_dist2(X, i, r));
    // Sorting the distances without their row numbers leaves ties open: the m-th smallest distance
    // is defined even when several rows share it.
    std::sort(all.begin(), all.end());
    std::set<arma::uword> seen;
    for (arma::uword m = 0; m < kk; ++m) {
      const double expect = all[m] > 0.0 ? std::sqrt(all[m]) : 0.0;
      if (nb.dist(i, m) != expect) dist_ok = false;
      const arma::uword r = nb.index(i, m);
      // The range test comes before row_dist2 uses r, and a failed insert means that the row was
      // already reported for this query.
      if (r == i || r >= n || !seen.insert(r).second) {
        index_ok = false;
        continue;
      }
      const double d2 = row_dist2(X, i, r);
      // Ties the index to its distance: a row number from elsewhere would pass the tests above but
      // not lie at the reported distance.
      if ((d2 > 0.0 ? std::sqrt(d2) : 0.0) != nb.dist(i, m)) index_ok = false;
    }
  }
  check(dist_ok, tag + ": distances equal brute force");
  check(index_ok, tag + ": indices are distinct other rows at the reported distance");
  // The indices are compared as well as the distances, so ties must be settled the same way
  // whatever the number of threads.
  const tpx::KnnResult two = tpx::knn_distances(X, k, tpx::Checkpoint(), 2);
  check(arma::all(arma::vectorise(two.index == nb.index)) &&
            arma::all(arma::vectorise(two.dist == nb.dist)),
        tag + ": the same on two threads");
}

void test_knn_brute_force() {
  // sizes around the leaf size of 16 and a few levels deeper
  const arma::uword sizes[] = {2, 3, 15, 16, 17, 18, 33, 150};
  const arma::uword dims[] = {1, 2, 5};
  for (arma::uword n : sizes) {
    for (arma::uword p : dims) {
      const arma::mat X = scattered(n, p, static_cast<double>(n + 10 * p));
      // The four requests are the nearest row, a few, every other row, and more than exist, which
      // must be cut to n - 1.
      for (std::uint64_t k : {std::uint64_t(1), std::uint64_t(3), std::uint64_t(n - 1),
                              std::uint64_t(n + 4)}) {
        if (k == 0) continue;
        check_knn(X, k, "scattered");
      }
    }
  }

  // many ties: integer grid, every coordinate in {0, 1, 2}
  for (arma::uword n : {16u, 17u, 40u}) {
    arma::mat G(n, 3);
    // Integer division makes column 0 change at each row, column 1 at every second and column 2 at
    // every third. The grid has 27 points, so 40 rows must also contain exact duplicates.
    for (arma::uword i = 0; i < n; ++i)
      for (arma::uword j = 0; j < 3; ++j) G(i, j) = static_cast<double>((i / (j + 1) + j) % 3);
    for (std::uint64_t k : {std::uint64_t(1), std::uint64_t(4), std::uint64_t(9)})
      check_knn(G, k, "grid ties");
  }

  // duplicated rows: each row appears three times
  for (arma::uword base : {5u, 6u, 12u}) {
    const arma::mat B = scattered(base, 2, 3.0);
    // Rows i, i + base and i + 2 * base are equal. The totals of 15, 18 and 36 rows fall on both
    // sides of the leaf size.
    const arma::mat D = arma::join_cols(B, arma::join_cols(B, B));
    for (std::uint64_t k : {std::uint64_t(1), std::uint64_t(2), std::uint64_t(3),
                            std::uint64_t(7)})
      check_knn(D, k, "duplicated rows");
    // With two neighbours asked for, the two other copies of a row fill the result, so every
    // distance must be exactly 0.
    const tpx::KnnResult nb = tpx::knn_distances(D, 2);
    check(arma::all(arma::vectorise(nb.dist) == 0.0),
          label("duplicates are neighbours at 0", D.n_rows, 2, 2));
  }

  // all points equal, above the leaf size
  const arma::mat E(40, 3, arma::fill::value(1.5));
  // No coordinate can separate these 40 points, although they are too many for one leaf, so
  // building the tree must still come to an end.
  check_knn(E, 5, "all equal");

  // one varying coordinate next to a constant one, and p much larger than n
  arma::mat C(30, 2, arma::fill::value(2.0));
  for (arma::uword i = 0; i < 30; ++i) C(i, 1) = std::cos(0.3 * i);
  check_knn(C, 4, "constant column");
  // Five rows have four others each, so the request for 61 is cut to 4 while each distance sums 60
  // columns.
  check_knn(scattered(5, 60, 1.0), 61, "wide");
  // more rows than one stretch between checkpoints
  check_knn(scattered(4200, 2, 7.0), 3, "several stretches");
}

void test_knn_errors() {
  const arma::mat X = scattered(10, 2, 0.0);
  check_throws<std::runtime_error>([&] { tpx::knn_distances(X, 0); },
                                   "kNN requires at least one neighbor", "k = 0");
  // Both the row count and k are invalid; the expected message shows that k is looked at first.
  check_throws<std::runtime_error>([&] { tpx::knn_distances(arma::mat(1, 2), 0); },
                                   "kNN requires at least one neighbor", "k = 0 checked first");
  check_throws<std::runtime_error>([&] { tpx::knn_distances(arma::mat(1, 2, arma::fill::zeros), 1); },
                                   "kNN requires at least two rows", "one row");
  // This case expects ArgumentError, the other cases runtime_error with their own texts.
  check_throws<tpx::ArgumentError>([&] { tpx::knn_distances(arma::mat(5, 0), 1); },
                                      "KDTree dimension must be > 0", "no columns");
  // A NaN coordinate prunes every far side of the query's path.
  arma::mat N = scattered(40, 1, 2.0);
  N(0, 0) = std::numeric_limits<double>::quiet_NaN();
  // Asking for 39 of 40 rows needs every other row, so a skipped branch leaves the result short.
  // The search must then throw instead of returning unfilled entries.
  check_throws<std::runtime_error>([&] { tpx::knn_distances(N, 39); },
                                   "kNN search returned fewer neighbors than requested",
                                   "NaN coordinate");
  // The same failure with two threads must still reach the caller as an exception with the same
  // message.
  check_throws<std::runtime_error>([&] { tpx::knn_distances(N, 39, tpx::Checkpoint(), 2); },
                                   "kNN search returned fewer neighbors than requested",
                                   "NaN coordinate, two threads");
}

// ---------------------------------------------------------------------------
// leaving the query point out

void test_exclusion() {
  // exclusion skips only the self index; without it the point itself comes first
  std::vector<double> dup = {0.0, 0.0, 0.0, 3.0, 4.0};  // points 0, 1, 2 coincide
  // Five points on a line with a leaf size of 16, so they fit in one leaf and the test is about
  // exclusion, not about pruning.
  const tpx::KDTree td(dup, 5, 1, 16);
  const double q0 = 0.0;
  const tpx::KDTree::QueryResult ex = td.knn_query(&q0, 2, true, 0);
  // Points 1 and 2 must come back, in either order. Skipping by distance 0 instead of by index
  // would lose them and return 3 and 4.
  check(ex.index.size() == 2 && ex.dist2[0] == 0.0 && ex.dist2[1] == 0.0 &&
            ex.index[0] != 0 && ex.index[1] != 0,
        "exclude flag keeps duplicates of the self point");
  const double q4 = 4.0;
  // With the flag false, the index 4 passed last must have no effect. If it were still skipped,
  // point 3 would be returned at squared distance 1.
  const tpx::KDTree::QueryResult in = td.knn_query(&q4, 1, false, 4);
  check(in.index.size() == 1 && in.index[0] == 4 && in.dist2[0] == 0.0,
        "without exclusion a stored point finds itself");
}

// ---------------------------------------------------------------------------

void test_softmax_and_range() {
  const arma::vec eq(4, arma::fill::value(0.7));
  const arma::vec w = tpx::softmax_weights(eq);
  check(arma::all(arma::abs(w - 0.25) < 1e-15), "softmax of equal logits");
  const arma::vec u = {0.3, -1.2, 2.5, 0.0};
  // Adding one constant to all logits multiplies every exponential by the same factor, which
  // cancels in the quotient.
  const arma::vec a = tpx::softmax_weights(u), b = tpx::softmax_weights(u + 100.0);
  check(arma::approx_equal(a, b, "absdiff", 1e-15) && std::fabs(arma::accu(a) - 1.0) < 1e-15,
        "softmax is shift invariant and sums to 1");
  check(tpx::softmax_weights(arma::vec{-40.0})[0] == 1.0, "softmax of one element is 1");
  // exp(-800) is below the smallest double, which is near exp(-744), so the weight is exactly 0
  // and not merely small.
  check(tpx::softmax_weights(arma::vec{0.0, -800.0})[1] == 0.0, "far logit underflows to 0");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  check_throws<std::runtime_error>([&] { tpx::softmax_weights(arma::vec{0.0, nan}); },
                                   "softmax normalization failed", "softmax NaN");
  // An infinite logit leads to a difference or quotient of infinities, which is NaN, so it must be
  // refused like a NaN input.
  check_throws<std::runtime_error>([&] { tpx::softmax_weights(arma::vec{inf, 0.0}); },
                                   "softmax normalization failed", "softmax +Inf");

  arma::mat X = {{1.0, 5.0, -2.0}, {3.0, 5.0, 4.0}, {2.0, 5.0, 1.0}};
  // The column ranges are 2, 0 and 6, and the largest counts.
  check(tpx::max_column_range(X) == 6.0, "column range");
  check(tpx::max_column_range(arma::mat(3, 2, arma::fill::value(7.0))) == 0.0,
        "constant columns have range 0");
  check(tpx::max_column_range(arma::mat(4, 0)) == 0.0, "no columns have range 0");
}

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// initial objective

// Plain recomputation: all pairwise distances, sort, keep the k' nearest.
double brute_objective(const arma::mat& X, const arma::vec& y, const arma::vec& par, double q,
                       bool noise) {
  // Written without the library's search or softmax, so that an error in those cannot cancel out
  // in the comparison made by check_gradient.
  const arma::uword n = X.n_rows, p = X.n_cols;
  const double theta = std::exp(par[0]);
  // par holds log theta first and then p logits. The exponentials are normalised without a shift,
  // which is enough for the moderate logits used here.
  arma::vec e = arma::exp(par.subvec(1, p));
  const arma::vec w = e / arma::accu(e);
  // Noise asks for more neighbours: with p = 3 it is 7 instead of 4. The next line cuts this to
  // the n - 1 other rows.
  const arma::uword k = noise ? 2 * p + 1 : p + 1;
  const arma::uword kk = std::min(k, n - 1);
  double sse = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    std::vector<std::pair<double, arma::uword>> d;
    for (arma::uword r = 0; r < n; ++r) {
      if (r == i) continue;
      double s = 0.0;
      for (arma::uword j = 0; j < p; ++j) s += w[j] * (X(i, j) - X(r, j)) * (X(i, j) - X(r, j));
      d.push_back({s, r});
    }
    // Pairs sort by distance and then by row number, so the choice among tied distances at the cut
    // is at least repeatable.
    std::sort(d.begin(), d.end());
    double num = 0.0, den = 0.0;
    for (arma::uword m = 0; m < kk; ++m) {
      const double kern = std::pow(1.0 + d[m].first / (theta * theta), -q);
      num += kern * y[d[m].second];
      den += kern;
    }
    // A row is predicted by the kernel-weighted mean of its neighbours' responses; its own
    // response was left out above, when r == i was skipped.
    sse += (y[i] - num / den) * (y[i] - num / den);
  }
  return sse / n;
}

std::vector<std::set<arma::uword>> neighbour_sets(const arma::mat& X, const arma::vec& par,
                                                  bool noise) {
  const arma::uword p = X.n_cols;
  const arma::vec w = tpx::softmax_weights(par.subvec(1, p));
  arma::mat Xw = X;
  // Scaling a column by the square root of its weight turns the plain squared distance into the
  // weighted one, so the ordinary search finds the weighted neighbours.
  for (arma::uword j = 0; j < p; ++j) Xw.col(j) *= std::sqrt(w[j]);
  const tpx::KnnResult nb = tpx::knn_distances(Xw, noise ? 2 * p + 1 : p + 1);
  std::vector<std::set<arma::uword>> sets(X.n_rows);
  // Sets drop the order, so two neighbours that swap places do not count as a change.
  for (arma::uword i = 0; i < X.n_rows; ++i)
    for (arma::uword m = 0; m < nb.index.n_cols; ++m) sets[i].insert(nb.index(i, m));
  return sets;
}

// Checks the value against brute_objective and the gradient against central differences, one
// coordinate at a time. par must lie where no neighbour set changes within the step, or the check
// made before each difference fails.
void check_gradient(const arma::mat& X, const arma::vec& y, const arma::vec& par, double q,
                    bool noise, const std::string& name) {
  const int p = static_cast<int>(X.n_cols);
  const tpx::InitialObjectiveData data{X, y, p, q, noise, {}};
  const std::string tag = label(name, X.n_rows, X.n_cols, noise ? 2 * p + 1 : p + 1);

  const tpx::InitialObjectiveValue v = tpx::initial_objective(par, data, true);
  check(close(v.value, brute_objective(X, y, par, q, noise), 1e-12), tag + ": value");
  check(v.gradient.n_elem == static_cast<arma::uword>(p) + 1, tag + ": gradient length");
  // Leaves before subvec and the indexing below, which need all p + 1 entries.
  if (v.gradient.n_elem != static_cast<arma::uword>(p) + 1) return;
  const tpx::InitialObjectiveValue v0 = tpx::initial_objective(par, data, false);
  // Skipping the gradient must leave the value unchanged to the last bit, and the gradient empty.
  check(v0.value == v.value && v0.gradient.n_elem == 0, tag + ": value without gradient");

  // Shifting all logits together leaves the weights as they are, so the derivative in that
  // direction, the sum of the logit entries, is 0 up to rounding.
  const double logit_sum = arma::accu(v.gradient.subvec(1, p));
  check(std::fabs(logit_sum) <= 1e-14 * (1.0 + arma::abs(v.gradient).max()),
        tag + ": logit gradient sums to 0");

  const auto sets = neighbour_sets(X, par, noise);
  // A central difference has an error of order h^2 = 1e-10, small enough for the comparison, while
  // h stays large enough to keep rounding in the subtraction low.
  const double h = 1e-5;
  for (int c = 0; c <= p; ++c) {
    arma::vec up = par, dn = par;
    up[c] += h;
    dn[c] -= h;
    // The objective can jump where a row gains or loses a neighbour, and a difference across such
    // a jump says nothing about the gradient.
    check(neighbour_sets(X, up, noise) == sets && neighbour_sets(X, dn, noise) == sets,
          tag + ": neighbour sets stable under the step, coordinate " + std::to_string(c));
    const double fd = (tpx::initial_objective(up, data, false).value -
                       tpx::initial_objective(dn, data, false).value) / (2.0 * h);
    check(close(v.gradient[c], fd, 1e-6, 1e-10),
          tag + ": gradient coordinate " + std::to_string(c) + " analytic " +
              std::to_string(v.gradient[c]) + " vs " + std::to_string(fd));
  }
}

void test_initial_objective() {
  // rows spread along a curve so the neighbour sets have clear gaps
  arma::mat X(14, 3);
  arma::vec y(14);
  for (arma::uword i = 0; i < 14; ++i) {
    // Column 0 grows by about 0.37 per row with a small ripple, which keeps the rows apart.
    X(i, 0) = 0.37 * i + 0.05 * std::sin(3.0 * i);
    X(i, 1) = std::cos(0.9 * i);
    X(i, 2) = 0.2 * scatter(i);
    y[i] = std::sin(X(i, 0)) + 0.5 * X(i, 1);
  }
  const arma::vec par = {std::log(0.8), 0.4, -0.3, 0.1};
  check_gradient(X, y, par, 1.5, false, "objective");
  check_gradient(X, y, par, 2.0, true, "objective noise");
  const arma::vec par2 = {std::log(0.2), -1.0, 1.5, 0.0};
  check_gradient(X, y, par2, 0.75, false, "objective small theta");

  // fewer rows than requested neighbours: every other row is used
  const arma::mat W = scattered(4, 5, 9.0);
  const arma::vec yw = {1.0, -0.5, 2.0, 0.25};
  const arma::vec parw = {0.1, 0.2, -0.4, 0.3, 0.0, -0.1};
  check_gradient(W, yw, parw, 2.5, true, "wide");

  // neighbours with one shared response predict it exactly
  const arma::mat Z = arma::vec{0.0, 0.1, 0.2, 5.0, 5.1, 5.2};
  const arma::vec yz = {3.0, 3.0, 3.0, -1.0, -1.0, -1.0};
  const tpx::InitialObjectiveData dz{Z, yz, 1, 1.0, false, {}};
  const tpx::InitialObjectiveValue vz = tpx::initial_objective(arma::vec{0.0, 0.0}, dz, true);
  check(vz.value == 0.0 && arma::all(vz.gradient == 0.0),
        "shared neighbour responses give 0 error and gradient");

  // Three columns need four parameters, log theta and three logits; two are given.
  const tpx::InitialObjectiveData data{X, y, 3, 1.5, false, {}};
  check_throws<std::runtime_error>(
      [&] { tpx::initial_objective(arma::vec{0.0, 0.0}, data, true); },
      "initial parameter length mismatch", "parameter length");

}

// ---------------------------------------------------------------------------
// neighbour scale

void test_knn_scale() {
  const arma::mat X = {{0.0, 0.0}, {1.0, 0.0}, {0.0, 2.0}, {3.0, 3.0}};
  // The nearest distances are 1, 1, 2 and sqrt(10), the last from (3, 3) to (0, 2). The result is
  // the log of their mean, about log(1.79), and the range scale 3.0 does not enter.
  check(close(tpx::knn_scale(X, 1, 3.0), std::log((1.0 + 1.0 + 2.0 + std::sqrt(10.0)) / 4.0), 1e-12),
        "knn scale: mean nearest distance");
  // Every row duplicated: the duplicates are skipped instead of giving -inf.
  const arma::mat D = arma::join_cols(X, X);
  // A copy lies at distance 0, whose log is -inf. Once copies are passed over, each distance
  // appears twice and the mean is unchanged.
  check(close(tpx::knn_scale(D, 1, 3.0), tpx::knn_scale(X, 1, 3.0), 1e-12),
        "knn scale with duplicated rows: nearest distinct row");
  const arma::mat C(5, 2, arma::fill::ones);
  // With no distinct row to measure, the result is the log of the third argument.
  check(tpx::knn_scale(C, 3, 1.4901161193847656e-08) == std::log(1.4901161193847656e-08),
        "knn scale with all rows equal: the range scale");
  // Triplicated rows: the fit and the initial estimate see the same finite scale.
  const arma::mat T = arma::join_cols(D, X);
  // Goes through data_scales instead of calling knn_scale directly, and must reach the value found
  // for the distinct rows alone.
  const tpx::DataScales s = tpx::data_scales(T, false, false);
  check(std::isfinite(s.knn_scale) && close(s.knn_scale, tpx::knn_scale(X, 1, 3.0), 1e-12),
        "triplicated rows: finite neighbour scale");
}

}  // namespace

// Each entry pairs the name of a group with its function; a test added above has to be entered
// here to run.
int main() {
  const std::pair<const char*, void (*)()> groups[] = {
      {"knn brute force", test_knn_brute_force},
      {"knn errors", test_knn_errors},
      {"exclusion", test_exclusion},
      {"softmax and range", test_softmax_and_range},
      {"knn scale", test_knn_scale},
      {"initial objective", test_initial_objective},
  };
  return run_groups("cpp neighbours", groups);
}
