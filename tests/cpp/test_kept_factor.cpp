// The factor prediction keeps between calls: its tiled solves against
// Armadillo's triangular solves, whatever the tile size, path and threads,
// with each column's bits independent of the call; and the fingerprint that
// ties it to a fit.
#include <armadillo>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <tpx/tpx.hpp>

#include "check.h"

namespace {

using tpx::linalg::Backend;

// Kernel (1 + dist^2 / 0.8)^-1.5 between n fixed points in the plane. The diagonal is 1 + 0.1 =
// 1.1; the added 0.1 keeps the matrix positive definite, so that chol() succeeds.
arma::mat fixture_kernel(arma::uword n) {
  arma::mat X(n, 2);
  for (arma::uword i = 0; i < n; ++i) {
    X(i, 0) = std::sin(0.7 * i) * 3.0;
    X(i, 1) = std::cos(1.3 * i + 0.2) * 2.0;
  }
  arma::mat R(n, n);
  for (arma::uword j = 0; j < n; ++j) {
    for (arma::uword i = 0; i < n; ++i) {
      R(i, j) = std::pow(1.0 + arma::accu(arma::square(X.row(i) - X.row(j))) / 0.8, -1.5);
    }
  }
  R.diag() += 0.1;
  return R;
}

// Divides by the largest reference entry, not entry by entry, so values near zero are not held to
// a relative error of their own. A result of 0.0 means exact equality.
double scaled_error(const arma::mat& A, const arma::mat& ref) {
  return arma::abs(A - ref).max() / arma::abs(ref).max();
}

// Stricter than ==: 0.0 and -0.0 differ. The shapes are compared first because memcmp reads
// a.n_elem doubles from both matrices.
bool same_bits(const arma::mat& a, const arma::mat& b) {
  return a.n_rows == b.n_rows && a.n_cols == b.n_cols &&
         std::memcmp(a.memptr(), b.memptr(), a.n_elem * sizeof(double)) == 0;
}

// For each size, path and tile, both solves are first compared with Armadillo within a tolerance
// and then with each other bit for bit, across thread counts and across calls.
void tiled_solves_match_armadillo() {
  for (arma::uword n : {5u, 70u, 203u}) {
    const arma::mat R = fixture_kernel(n);
    const arma::mat U = arma::chol(R);
    const arma::mat B = arma::sin(arma::linspace(0.0, 7.0, n) * arma::linspace(0.2, 3.0, 13).t());
    const arma::mat fwd_ref = arma::solve(arma::trimatl(U.t()), B);
    const arma::mat bwd_ref = arma::solve(arma::trimatu(U), B);
    for (Backend b : {Backend::eigen, Backend::lapack}) {
      // one tile, tiles that divide nothing, and tiles of one row
      for (arma::uword tile : {512u, 64u, 7u, 1u}) {
        // Holds the one-thread solutions X and Y; the loop below must therefore run t = 1 before t
        // = 2.
        std::vector<arma::mat> first;
        for (int t : {1, 2}) {
          const std::string what = std::string(tpx::linalg::backend_name(b)) + " n=" +
                                   std::to_string(n) + " tile=" + std::to_string(tile) +
                                   " threads=" + std::to_string(t);
          const tpx::linalg::Options opt{b, t};
          const tpx::TiledFactor F(U, tile);
          // No tolerance here: cutting U into tiles moves its entries without arithmetic.
          check(scaled_error(F.full(), arma::trimatu(U)) == 0.0, what + ": holds U");
          check(F.bytes() < 8.0 * n * (n + tile), what + ": about half of U's memory");
          std::vector<arma::mat> scratch;
          // solve() overwrites its right-hand side, so each solve starts from a new copy of B.
          arma::mat X = B;
          check(F.solve(X, true, opt, scratch), what + ": forward solve succeeds");
          check(scaled_error(X, fwd_ref) < 1e-12, what + ": U'^-1 B equals Armadillo");
          arma::mat Y = B;
          check(F.solve(Y, false, opt, scratch), what + ": backward solve succeeds");
          check(scaled_error(Y, bwd_ref) < 1e-12, what + ": U^-1 B equals Armadillo");
          if (t == 1) {
            first = {X, Y};
          } else {
            check(same_bits(X, first[0]) && same_bits(Y, first[1]),
                  what + ": the same bits on one thread and two");
          }
          // column 9 alone, and in calls of 3 and 11 columns at other offsets
          bool same = true;
          // Pairs of first column and count. Column 9 sits at 9 - first within the part: at 0 for
          // {9, 1}, at 2 for {7, 3} and at 7 for {2, 11}, which runs to column 12, the last of B.
          const arma::uword windows[][2] = {{9, 1}, {7, 3}, {2, 11}};
          for (const auto& win : windows) {
            arma::mat part = B.cols(win[0], win[0] + win[1] - 1);
            F.solve(part, false, opt, scratch);
            same = same && std::memcmp(part.colptr(9 - win[0]), Y.colptr(9),
                                       n * sizeof(double)) == 0;
          }
          check(same, what + ": a column's solution does not depend on the call");
        }
      }
    }
  }
  // a zero pivot is reported, not divided by
  arma::mat U = arma::chol(fixture_kernel(20));
  // A forward solve gets to row 13 after the 13 rows above it, so the failure turns up midway and
  // still has to reach the return value.
  U(13, 13) = 0.0;
  arma::mat B(20, 3, arma::fill::ones);
  std::vector<arma::mat> scratch;
  check(!tpx::TiledFactor(U, 7).solve(B, true, tpx::linalg::Options{Backend::eigen, 1}, scratch),
        "a zero on the diagonal fails the solve");
}

// Takes the key of one fit as the base, then changes one ingredient at a time and expects another
// key. A key that missed one would let a factor be reused for a fit it does not belong to.
void fingerprint_follows_every_element() {
  const arma::mat X = arma::sin(arma::linspace(0.0, 3.0, 12) * arma::linspace(1.0, 2.0, 2).t());
  const arma::vec y = arma::cos(arma::linspace(0.0, 5.0, 12));
  const arma::vec w = {0.4, 0.6};
  const arma::vec d = arma::linspace(1.0, 2.0, 12);
  const arma::mat R = fixture_kernel(12);
  // R_ and d_ are pointers so that a fit without a stored matrix can be described by null; the
  // fields these checks do not vary are fixed here.
  const auto key = [](const arma::mat& X_, const arma::vec& y_, const arma::vec& w_,
                      double theta, double nugget, const arma::mat* R_, const arma::vec* d_,
                      tpx::linalg::Options opt) {
    const tpx::StoredFit f{2, X_, y_, w_, theta, 1.5, nugget, nullptr, nullptr, R_,
                           d_, nullptr, nullptr, nullptr, nullptr};
    return tpx::interval_factor_key(f, opt);
  };
  const tpx::linalg::Options opt{Backend::eigen, 1};
  const std::uint64_t base = key(X, y, w, 0.8, 0.1, &R, &d, opt);
  // The copies of X and y lie at other addresses, so equal keys show that the values count, not
  // where they are stored.
  check(base == key(arma::mat(X), arma::vec(y), w, 0.8, 0.1, &R, &d, opt), "copies agree");
  arma::mat X2 = X;
  // Moves the element to the next double towards 1, the smallest change there is.
  X2(3, 1) = std::nextafter(X2(3, 1), 1.0);
  arma::vec y2 = y;
  y2[11] = -y2[11];
  arma::mat R2 = R;
  // A change of a few units in the last place, at (4, 5) alone and not at its mirror (5, 4).
  R2(4, 5) *= 1.0 + 1e-15;
  arma::vec d2 = d;
  d2[0] = 0.0;
  check(base != key(X2, y, w, 0.8, 0.1, &R, &d, opt), "one input's last bit changes it");
  check(base != key(X, y2, w, 0.8, 0.1, &R, &d, opt), "a response changes it");
  // The same two weights swapped: their sum is unchanged, so the key has to depend on their order.
  check(base != key(X, y, arma::vec{0.6, 0.4}, 0.8, 0.1, &R, &d, opt), "the weights change it");
  check(base != key(X, y, w, 0.81, 0.1, &R, &d, opt), "the length scale changes it");
  check(base != key(X, y, w, 0.8, 0.2, &R, &d, opt), "the nugget changes it");
  check(base != key(X, y, w, 0.8, 0.1, &R2, &d, opt), "the kernel matrix changes it");
  check(base != key(X, y, w, 0.8, 0.1, nullptr, &d, opt), "a matrix to rebuild changes it");
  check(base != key(X, y, w, 0.8, 0.1, &R, &d2, opt), "d changes it");
  check(base != key(X, y, w, 0.8, 0.1, &R, &d, tpx::linalg::Options{Backend::lapack, 1}),
        "the path changes it");
  // The thread count belongs to the key even though the solves above give the same bits on one
  // thread and two.
  check(base != key(X, y, w, 0.8, 0.1, &R, &d, tpx::linalg::Options{Backend::eigen, 2}),
        "the thread count changes it");
}

}  // namespace

int main() {
  const std::pair<const char*, void (*)()> groups[] = {
      {"tiled solves", tiled_solves_match_armadillo},
      {"fingerprint", fingerprint_follows_every_element},
  };
  return run_groups("kept factor", groups);
}
