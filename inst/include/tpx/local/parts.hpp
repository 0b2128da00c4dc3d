// Interleaved parts of a block: its rows are dealt into `parts` sub-blocks by
// a hash of each row's inputs, so tied rows share a part, a new point equal
// to a training row falls in that row's part, and the deal does not depend on
// row order, chunking or the machine.
#ifndef TPX_LOCAL_PARTS_HPP
#define TPX_LOCAL_PARTS_HPP

#include "../third_party.hpp"
#include <cstdint>
#include <cstring>
#include <vector>

namespace tpx {
namespace local {

namespace detail {

inline std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace detail

// A hash of row i's bits (-0 taken as 0, which compares equal to it).
inline std::uint64_t row_hash(const arma::mat& X, arma::uword i) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL;
  for (arma::uword j = 0; j < X.n_cols; ++j) {
    double x = X(i, j);
    if (x == 0.0) x = 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    h = detail::mix64(h ^ bits) + 0x9E3779B97F4A7C15ULL;
  }
  return h;
}

// The part (0 ... parts - 1) of each row of X.
inline std::vector<arma::uword> row_parts(const arma::mat& X, arma::uword parts) {
  std::vector<arma::uword> out(X.n_rows, 0);
  if (parts <= 1) return out;
  for (arma::uword i = 0; i < X.n_rows; ++i) out[i] = static_cast<arma::uword>(row_hash(X, i) % parts);
  return out;
}

}  // namespace local
}  // namespace tpx

#endif
