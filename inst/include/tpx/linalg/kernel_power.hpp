// Kernel powers B^-q for B = 1 + D / theta^2 >= 1.
//
// When 2q is an integer (the default shapes p/2 and (p+1)/2 always are), B^-q is
// B^floor(q) by repeated squaring, times sqrt(B) for a half-integer q, then one
// reciprocal: about 2 log2(q) multiplications instead of a pow call, and equal
// to pow to a few units in the last place. Results outside the normal range
// (overflow of B^q, or a subnormal B^-q) and every other q go to std::pow.
#ifndef TPX_LINALG_KERNEL_POWER_HPP
#define TPX_LINALG_KERNEL_POWER_HPP

#include "../third_party.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "../errors.hpp"
#include "backend.hpp"
#include "dispatch.hpp"
#include "mirror.hpp"

namespace tpx {
namespace linalg {

class NegativePower {
 public:
  // Above this integer part the rounding error of repeated squaring (about
  // q units in the last place) is no longer negligible next to pow's.
  static constexpr int max_multiplied = 64;

  explicit NegativePower(double q, bool multiply = true) {
    const double twice = 2.0 * q;
    plan_.q = q;
    plan_.multiply = multiply && q >= 0.0 && twice <= 2.0 * max_multiplied + 1.0 &&
                     twice == std::floor(twice);
    if (plan_.multiply) {
      plan_.whole = static_cast<int>(std::floor(q));
      plan_.half = twice != 2.0 * plan_.whole;
    }
  }

  bool by_multiplication() const { return plan_.multiply; }

  double operator()(double B) const {
    double out;
    apply(&B, &out, 1);
    return out;
  }

  // out[i] = B[i]^-q; out may be B.
  void apply(const double* B, double* out, std::size_t len) const {
    kernels().negative_power(plan_, B, out, len);
  }

 private:
  PowerPlan plan_;
};

// Kernel matrix K(i,j) = (1 + D(i,j) / theta^2)^-q, plus the nugget on the
// diagonal, computed from D's upper triangle on K's upper triangle and mirrored
// below. K may be D itself. Columns are shared out among the threads; each
// entry depends on its own input only, so the result does not depend on the
// thread count.
inline void fill_kernel(arma::mat& K, const arma::mat& D, double theta, double q, double nugget,
                        int threads, bool multiply = true) {
  if (D.n_rows != D.n_cols) throw ArgumentError("fill_kernel: distances are not square");
  if (K.n_rows != D.n_rows || K.n_cols != D.n_cols) K.set_size(D.n_rows, D.n_cols);
  const NegativePower power(q, multiply);
  const double t = theta * theta;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(D.n_rows);
  const double* dist = D.memptr();
  double* ker = K.memptr();
  parallel::for_items(n, 16, threads, n >= 256, [&](std::ptrdiff_t j, int) {
    const double* dj = dist + j * n;
    double* kj = ker + j * n;
    for (std::ptrdiff_t i = 0; i <= j; ++i) kj[i] = dj[i] / t + 1.0;
    power.apply(kj, kj, static_cast<std::size_t>(j + 1));
    kj[j] += nugget;
  });
  mirror_upper(K, threads);
}

}  // namespace linalg
}  // namespace tpx

#endif
