// What intervals at new rows need from the training rows alone, made once
// and kept between calls: R's upper Cholesky factor (every interval type and
// the standard deviation) and the tie groups' operators (the jackknife+
// types). Kept with the fingerprint of everything it was made from, so that
// a fit whose elements changed never meets a stale factor.
#ifndef TPX_PREDICT_KEPT_FACTOR_HPP
#define TPX_PREDICT_KEPT_FACTOR_HPP

#include "../third_party.hpp"
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../errors.hpp"
#include "../linalg/linalg.hpp"
#include "../model/candidates.hpp"
#include "../model/groups.hpp"
#include "../model/replicates.hpp"

namespace tpx {

// An upper triangular factor U (n x n) in square tiles of `tile` rows and
// columns, each tile contiguous, the tiles below the diagonal left out: half
// the memory of U. The solves with it are matrix products of a tile by a
// slab of right-hand sides, so that one pass over the factor serves a whole
// block of new points. (Solved in panels of eight columns, as the dense
// kernels solve to keep every column's bits independent of the others, the
// whole factor is read again for every eight points, and its memory traffic
// dominates the time of a kept factor.) Every product and solve still takes
// each column on its own, so a point's result does not depend on the points
// beside it.
class TiledFactor {
 public:
  TiledFactor() = default;
  TiledFactor(const arma::mat& U, arma::uword tile) : n_(U.n_rows), tile_(std::max<arma::uword>(tile, 1)) {
    if (!U.is_square()) throw ArgumentError("tiled factor: the factor is not square");
    count_ = (n_ + tile_ - 1) / tile_;
    tiles_.reserve(count_ * (count_ + 1) / 2);
    for (arma::uword j = 0; j < count_; ++j) {
      for (arma::uword i = 0; i <= j; ++i) {
        arma::mat t = U.submat(first(i), first(j), last(i) - 1, last(j) - 1);
        if (i == j) t = arma::trimatu(t);
        tiles_.push_back(std::move(t));
      }
    }
  }

  arma::uword n() const { return n_; }
  bool empty() const { return n_ == 0; }
  double bytes() const {
    double b = 0.0;
    for (const arma::mat& t : tiles_) b += 8.0 * static_cast<double>(t.n_elem);
    return b;
  }

  // U itself, zero below the diagonal.
  arma::mat full() const {
    arma::mat U(n_, n_, arma::fill::zeros);
    for (arma::uword j = 0; j < count_; ++j) {
      for (arma::uword i = 0; i <= j; ++i) {
        U.submat(first(i), first(j), last(i) - 1, last(j) - 1) = at(i, j);
      }
    }
    return U;
  }

  // B <- U'^-1 B (transpose) or U^-1 B, through `slab` (scratch that keeps
  // its memory from one call to the next). False for a zero on U's diagonal.
  bool solve(arma::mat& B, bool transpose, const linalg::Options& opt,
             std::vector<arma::mat>& slab) const {
    if (B.n_rows != n_) throw ArgumentError("tiled factor: incompatible dimensions");
    const arma::uword c = B.n_cols;
    if (n_ == 0 || c == 0) return true;
    const int threads = linalg::usable_threads(opt.threads);
    slab.resize(count_);
    for (arma::uword i = 0; i < count_; ++i) {
      slab[i].set_size(last(i) - first(i), c);
      slab[i] = B.rows(first(i), last(i) - 1);
    }
    // forward through U' (row blocks in order), backward through U
    for (arma::uword step = 0; step < count_; ++step) {
      const arma::uword i = transpose ? step : count_ - 1 - step;
      if (transpose) {
        for (arma::uword j = 0; j < i; ++j) {
          linalg::gemm(slab[i], at(j, i), slab[j], opt.backend, threads, linalg::Op::transpose,
                       linalg::Op::none, -1.0, 1.0);
        }
      } else {
        for (arma::uword j = i + 1; j < count_; ++j) {
          linalg::gemm(slab[i], at(i, j), slab[j], opt.backend, threads, linalg::Op::none,
                       linalg::Op::none, -1.0, 1.0);
        }
      }
      if (!linalg::solve_with_factor(at(i, i), slab[i], transpose, opt.backend, threads)) {
        return false;
      }
    }
    for (arma::uword i = 0; i < count_; ++i) B.rows(first(i), last(i) - 1) = slab[i];
    return true;
  }

 private:
  arma::uword first(arma::uword i) const { return i * tile_; }
  arma::uword last(arma::uword i) const { return std::min(n_, (i + 1) * tile_); }
  const arma::mat& at(arma::uword i, arma::uword j) const { return tiles_[j * (j + 1) / 2 + i]; }

  arma::uword n_ = 0, tile_ = 1, count_ = 0;
  std::vector<arma::mat> tiles_;
};

// Rows and columns of a tile: products of 512 x 512 tiles by a block of new
// points run near the speed of one large product.
constexpr arma::uword kFactorTile = 512;

// The intervals of a fit with tied rows through the pooled system of
// replicates.hpp: one factorisation over the distinct inputs, and at a new
// point one candidate per distinct input (its group left out whole), widened
// by each of its rows' scores.
struct PooledIntervals {
  TieGroups ties;
  Replicates rp;
  arma::mat U;          // upper Cholesky factor of B
  arma::mat C;          // kernel among the distinct inputs, diagonal 1
  arma::vec md;         // m o d
  arma::vec vhat;       // B^-1 (ybar o M^1/2 R d)
  arma::vec bp;         // sum_b B^-1_ab m_b^1/2 ybar_b C_ba
  arma::vec beta;       // diag(B^-1)
  arma::vec root_ybar;  // M^1/2 ybar
};

// What the intervals need from the training rows. The Eigen path keeps R's
// factor in tiles; the LAPACK path keeps it whole, for the library's own
// blocked solves.
struct IntervalFactor {
  std::uint64_t key = 0;  // fingerprint of the fit and options it was made for
  arma::mat U;            // LAPACK path; empty until made
  TiledFactor tiled;      // Eigen path; empty until made
  GroupOperators ties;
  bool has_ties = false;  // the jackknife+ types build them on first use
  PooledIntervals pooled;  // fits with tied rows: instead of U
  bool has_pooled = false;

  bool has_factor(arma::uword n) const {
    return n > 0 && ((U.n_rows == n && U.n_cols == n) || tiled.n() == n);
  }
  // Whatever the intervals of a fit of n rows need: R's factor, or the
  // pooled system of a fit with tied rows.
  bool holds(arma::uword n) const { return has_factor(n) || has_pooled; }
  // From R's upper factor, in the form for the path.
  void set(arma::mat&& factor, const linalg::Options& opt) {
    U.reset();
    tiled = TiledFactor();
    if (opt.backend == linalg::Backend::eigen) {
      tiled = TiledFactor(factor, kFactorTile);
      factor.reset();
    } else {
      U = std::move(factor);
    }
    ties = GroupOperators();
    has_ties = false;
  }
  bool solve(arma::mat& B, bool transpose, const linalg::Options& opt,
             std::vector<arma::mat>& scratch) const {
    if (!tiled.empty()) return tiled.solve(B, transpose, opt, scratch);
    return linalg::solve_with_factor(U, B, transpose, opt.backend,
                                     linalg::usable_threads(opt.threads));
  }
  double bytes() const {
    double b = 8.0 * static_cast<double>(U.n_elem) + tiled.bytes();
    for (const arma::mat& L : ties.L) b += 8.0 * static_cast<double>(L.n_elem + L.n_rows);
    if (has_pooled) b += 8.0 * static_cast<double>(pooled.U.n_elem + pooled.C.n_elem);
    return b;
  }
};

// A 64-bit fingerprint of the bits of some doubles, fed piece by piece: four
// independent lanes of multiply-xorshift, so that hashing an n x n matrix
// runs near memory speed (0.1 s at 6,000 rows, against seconds for the
// intervals of n / 10 new rows). Not cryptographic: it guards against edits,
// not against an adversary.
class Fingerprint {
 public:
  void add(const double* x, std::size_t count) {
    std::uint64_t lane[4] = {h_ ^ 0x9e3779b97f4a7c15ULL, h_ ^ 0xc2b2ae3d27d4eb4fULL,
                             h_ ^ 0x165667b19e3779f9ULL, h_ ^ 0x27d4eb2f165667c5ULL};
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
      for (int l = 0; l < 4; ++l) lane[l] = mix(lane[l], bits(x[i + l]));
    }
    for (; i < count; ++i) lane[0] = mix(lane[0], bits(x[i]));
    h_ = mix(mix(mix(mix(h_, lane[0]), lane[1]), lane[2]), lane[3]);
    h_ = mix(h_, static_cast<std::uint64_t>(count));
  }
  void add(const arma::mat& x) {
    add_number(static_cast<double>(x.n_rows));
    add_number(static_cast<double>(x.n_cols));
    add(x.memptr(), x.n_elem);
  }
  void add_number(double x) { add(&x, 1); }
  std::uint64_t value() const { return h_; }

 private:
  static std::uint64_t bits(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
  }
  static std::uint64_t mix(std::uint64_t h, std::uint64_t w) {
    h ^= w + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 33);
  }
  std::uint64_t h_ = 0x84222325cbf29ce4ULL;
};

}  // namespace tpx

#endif
