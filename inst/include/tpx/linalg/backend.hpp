// Which implementation runs the dense linear algebra, and with how many threads.
//
// Two paths: the LAPACK/BLAS the process is linked with (R's, when built by R),
// and Eigen's own kernels. R's reference BLAS is unblocked and about ten times
// slower than Eigen for a Cholesky factorisation; an optimised BLAS (OpenBLAS,
// MKL, BLIS, Accelerate) beats Eigen. The caller decides which it has.
#ifndef TPX_LINALG_BACKEND_HPP
#define TPX_LINALG_BACKEND_HPP

#include <algorithm>
#include <string>

#include "../errors.hpp"

namespace tpx {
namespace linalg {

enum class Backend { lapack, eigen };

// An optimised BLAS is faster than Eigen; the reference one is much slower.
inline Backend choose_backend(bool r_blas_is_reference) {
  return r_blas_is_reference ? Backend::eigen : Backend::lapack;
}

// What the glue passes down with every call: the path and the thread count.
struct Options {
  Backend backend = Backend::eigen;
  int threads = 1;
};

inline const char* backend_name(Backend b) {
  return b == Backend::eigen ? "eigen" : "lapack";
}

inline Backend backend_from_name(const std::string& name) {
  if (name == "eigen") return Backend::eigen;
  if (name == "lapack") return Backend::lapack;
  throw ArgumentError("unknown linear-algebra path '" + name +
                              "' (expected \"eigen\" or \"lapack\")");
}

// The thread count every routine here takes: at least 1.
inline int usable_threads(int requested) { return std::max(1, requested); }

}  // namespace linalg
}  // namespace tpx

#endif
