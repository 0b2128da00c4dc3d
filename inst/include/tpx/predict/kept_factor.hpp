// What intervals at new rows need from the training rows alone, made once
// and kept between calls: R's upper Cholesky factor (every interval type and
// the standard deviation) and the tie groups' operators (the jackknife+
// types). Kept with the fingerprint of everything it was made from, so that
// a fit whose elements changed never meets a stale factor.
#ifndef TPX_PREDICT_KEPT_FACTOR_HPP
#define TPX_PREDICT_KEPT_FACTOR_HPP

#include "../third_party.hpp"
#include <cstdint>
#include <cstring>

#include "../model/candidates.hpp"

namespace tpx {

struct IntervalFactor {
  std::uint64_t key = 0;  // fingerprint of the fit and options it was made for
  arma::mat U;            // empty until made
  GroupOperators ties;
  bool has_ties = false;  // the jackknife+ types build them on first use

  bool has_factor(arma::uword n) const { return U.n_rows == n && U.n_cols == n && n > 0; }
  double bytes() const {
    double b = 8.0 * static_cast<double>(U.n_elem);
    for (const arma::mat& L : ties.L) b += 8.0 * static_cast<double>(L.n_elem + L.n_rows);
    return b;
  }
};

// A 64-bit fingerprint of the bits of some doubles, fed piece by piece: four
// independent lanes of multiply-xorshift, so that hashing an n x n matrix
// runs at memory speed (a tenth of a second at 10,000 rows) rather than
// being a noticeable part of a call. Not cryptographic: it guards against
// edits, not against an adversary.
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
