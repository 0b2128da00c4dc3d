// A 64-bit digest of a stream of words, for telling whether stored numbers
// are still the ones written: order-sensitive, exact to the bit, the same on
// every machine of one byte order. Not a cryptographic hash: it guards
// against edits, not against an adversary.
#ifndef TPX_DIGEST_HPP
#define TPX_DIGEST_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace tpx {

class Digest {
 public:
  void word(std::uint64_t x) {
    state_ = rotate(state_ ^ finish(x + count_ * kGolden), 27) * kGolden + kStep;
    ++count_;
  }

  void number(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    word(bits);
  }

  void numbers(const double* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) number(x[i]);
  }

  void integers(const int* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) word(static_cast<std::uint64_t>(static_cast<std::int64_t>(x[i])));
  }

  // The bytes, then their count, so that "ab" + "c" differs from "a" + "bc".
  void bytes(const char* s, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      word(w);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, s + i, n - i);
    word(tail);
    word(n);
  }

  std::uint64_t value() const { return finish(state_ ^ count_); }

  // Sixteen hexadecimal digits.
  std::string hex() const {
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    std::uint64_t v = value();
    for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = digits[v & 15U];
    return out;
  }

 private:
  static constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
  static constexpr std::uint64_t kStep = 0x632BE59BD9B4E019ULL;

  static std::uint64_t rotate(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

  // Murmur3's finaliser: every input bit reaches every output bit.
  static std::uint64_t finish(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDULL;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ULL;
    return x ^ (x >> 33);
  }

  std::uint64_t state_ = 0x6A09E667F3BCC908ULL;
  std::uint64_t count_ = 0;
};

}  // namespace tpx

#endif
