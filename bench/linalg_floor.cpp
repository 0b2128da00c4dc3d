// Time of the dense steps of one evaluation on both linear-algebra paths:
// kernel build (pow against multiplication), Cholesky factorisation, inverse
// from the factor, their sum (the floor of one evaluation), and the
// n x n by n x m product of the jackknife prediction.
//
// Usage: linalg_floor [n ...] [--threads 1,2] [--product-cols m] [--block b] [--reps r] [--cpu]
// Prints one table row per (n, threads, path), times in milliseconds (best of r):
// wall-clock, or with --cpu the process's CPU time, which on a shared machine
// is the steadier figure for one thread (for several it is the sum over them).
#include <armadillo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <ctime>
#include <vector>

#include "tpx/linalg/linalg.hpp"

namespace {

using tpx::linalg::Backend;

bool cpu_clock = false;

double now_ms() {
  if (cpu_clock) {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double best_ms(int reps, const std::function<void()>& setup, const std::function<void()>& body) {
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    setup();
    const double t0 = now_ms();
    body();
    best = std::min(best, now_ms() - t0);
  }
  return best;
}

std::vector<int> parse_list(const char* s) {
  std::vector<int> out;
  for (const char* p = s; *p;) {
    out.push_back(std::atoi(p));
    while (*p && *p != ',') ++p;
    if (*p == ',') ++p;
  }
  return out;
}

// Squared distances of n points spread over eight inputs, as in a fit with p = 8.
arma::mat distances(arma::uword n) {
  arma::mat X(n, 8);
  for (arma::uword i = 0; i < n; ++i)
    for (arma::uword k = 0; k < 8; ++k) X(i, k) = std::sin(0.37 * (i + 1) * (k + 1) + k);
  arma::mat D(n, n);
  for (arma::uword j = 0; j < n; ++j)
    for (arma::uword i = 0; i < n; ++i) D(i, j) = arma::accu(arma::square(X.row(i) - X.row(j)));
  return D;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes, threads = {1, 2};
  int product_cols = 10000, block = tpx::linalg::Workspace::default_block, reps = 3;
  for (int a = 1; a < argc; ++a) {
    if (!std::strcmp(argv[a], "--threads") && a + 1 < argc) threads = parse_list(argv[++a]);
    else if (!std::strcmp(argv[a], "--product-cols") && a + 1 < argc) product_cols = std::atoi(argv[++a]);
    else if (!std::strcmp(argv[a], "--block") && a + 1 < argc) block = std::atoi(argv[++a]);
    else if (!std::strcmp(argv[a], "--reps") && a + 1 < argc) reps = std::atoi(argv[++a]);
    else if (!std::strcmp(argv[a], "--cpu")) cpu_clock = true;
    else sizes.push_back(std::atoi(argv[a]));
  }
  if (sizes.empty()) sizes = {1000, 2000};
  const double q = 4.5, theta = 1.2, nugget = 1e-2;  // p = 8: q = (p + 1) / 2

  std::printf("# times in ms, best of %d, %s\n", reps, cpu_clock ? "process CPU time" : "wall clock");
  std::printf("%5s %3s %-6s %9s %9s %9s %9s %9s %9s %11s\n", "n", "thr", "path", "kern.pow",
              "kern.mul", "chol", "chol.llt", "inverse", "floor", "product");
  for (int n : sizes) {
    const arma::mat D = distances(n);
    arma::mat K(n, n), A(n, n);
    tpx::linalg::fill_kernel(K, D, theta, q, nugget, 1);
    // The product is timed once per thread count and path, at the first size only.
    const bool time_product = product_cols > 0 && n == sizes.front();
    arma::mat Kstar, C;
    if (time_product) {
      Kstar = arma::cos(arma::linspace(0.0, 50.0, n) * arma::linspace(0.1, 1.0, product_cols).t());
      C.set_size(n, product_cols);
    }
    for (int t : threads) {
      for (Backend b : {Backend::lapack, Backend::eigen}) {
        tpx::linalg::Workspace ws(n, block);
        const auto nothing = [] {};
        const double kpow = best_ms(reps, nothing, [&] { tpx::linalg::fill_kernel(A, D, theta, q, nugget, t, false); });
        const double kmul = best_ms(reps, nothing, [&] { tpx::linalg::fill_kernel(A, D, theta, q, nugget, t, true); });
        const double chol = best_ms(reps, [&] { A = K; }, [&] {
          if (!tpx::linalg::cholesky(A, b, t, ws)) std::puts("factorisation failed");
        });
        double llt = NAN;
        if (b == Backend::eigen) {
          Eigen::setNbThreads(t);
          llt = best_ms(reps, [&] { A = K; }, [&] {
            Eigen::Map<Eigen::MatrixXd> m(A.memptr(), n, n);
            Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Upper> llt(m);
          });
        }
        A = K;
        tpx::linalg::cholesky(A, b, t, ws);
        const arma::mat U = A;
        const double inv = best_ms(reps, [&] { A = U; }, [&] { tpx::linalg::inverse_from_factor(A, b, t, ws); });
        double prod = NAN;
        if (time_product) {
          prod = best_ms(b == Backend::lapack ? 1 : reps, nothing, [&] { tpx::linalg::gemm(C, K, Kstar, b, t); });
        }
        std::printf("%5d %3d %-6s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %11.1f\n", n, t,
                    tpx::linalg::backend_name(b), kpow, kmul, chol, llt, inv, kmul + chol + inv, prod);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
