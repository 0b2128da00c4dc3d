// Both linear-algebra paths against Armadillo's own chol / inv_sympd / products,
// and the kernel powers against std::pow. Header-only module: built from the
// headers alone against Armadillo, Eigen and the system LAPACK/BLAS.
#include <armadillo>

#include <algorithm>
#include <stdexcept>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "tpx/linalg/linalg.hpp"

#include "check.h"

namespace {

using tpx::linalg::Backend;
using tpx::linalg::Op;

const Backend kBackends[] = {Backend::lapack, Backend::eigen};
// One thread comes first: kernel_fill_matches_elementwise_pow() stores that result and compares
// the next one with it.
const int kThreads[] = {1, 2};

std::string label(Backend b, int threads, arma::uword n) {
  return std::string(tpx::linalg::backend_name(b)) + " threads=" + std::to_string(threads) +
         " n=" + std::to_string(n);
}

// Squared distances between deterministic points in the plane.
arma::mat fixture_dist2(arma::uword n) {
  arma::mat X(n, 2);
  for (arma::uword i = 0; i < n; ++i) {
    X(i, 0) = std::sin(0.7 * i) * 3.0;
    X(i, 1) = std::cos(1.3 * i + 0.2) * 2.0;
  }
  arma::mat D(n, n);
  // Fills both triangles. (a - b)^2 and (b - a)^2 round alike, so D is exactly symmetric with a
  // zero diagonal, which the exact symmetry check on the kernel needs.
  for (arma::uword j = 0; j < n; ++j)
    for (arma::uword i = 0; i < n; ++i) D(i, j) = arma::accu(arma::square(X.row(i) - X.row(j)));
  return D;
}

// A kernel matrix of the model's kind, positive definite through its nugget.
arma::mat fixture_kernel(arma::uword n) {
  // At zero distance the power is 1, so the diagonal ends at 1.1.
  arma::mat R = arma::pow(1.0 + fixture_dist2(n) / 0.8, -1.5);
  R.diag() += 0.1;
  return R;
}

// Largest difference relative to the largest entry: products and inverses
// cancel, so entries near zero carry the absolute error of the big ones.
double scaled_error(const arma::mat& A, const arma::mat& ref) {
  return arma::abs(A - ref).max() / arma::abs(ref).max();
}

// Leaves the lower triangles out, since the factor and the inverse are compared while theirs still
// holds the marks of mark_lower().
double max_rel_upper(const arma::mat& A, const arma::mat& ref) {
  const double scale = arma::abs(arma::trimatu(ref)).max();
  return arma::abs(arma::trimatu(A) - arma::trimatu(ref)).max() / scale;
}

// Marks the strictly lower triangle so that a routine writing there shows.
void mark_lower(arma::mat& A) {
  // The value depends on the position, for example -1003.5 at (3, 1), and is far larger than the
  // kernel's entries, so a routine that reads the lower triangle gives visibly wrong results too.
  for (arma::uword j = 0; j < A.n_cols; ++j)
    for (arma::uword i = j + 1; i < A.n_rows; ++i) A(i, j) = -1000.0 - i - 0.5 * j;
}

// Marks a copy again and compares: the upper triangle is compared with itself, so a difference can
// come from an overwritten mark below the diagonal.
bool lower_intact(const arma::mat& A) {
  arma::mat marked = A;
  mark_lower(marked);
  return arma::approx_equal(A, marked, "absdiff", 0.0);
}

// One matrix A goes through the whole chain in place: R, then its upper factor, then the upper
// triangle of the inverse, then the full symmetric inverse. Each step needs the result of the one
// before, so their order is fixed.
void factor_and_inverse_match_armadillo() {
  for (arma::uword n : {1u, 2u, 17u, 64u, 200u, 513u}) {
    const arma::mat R = fixture_kernel(n);
    const arma::mat U_ref = arma::chol(R);
    const arma::mat inv_ref = arma::inv_sympd(R);
    for (Backend b : kBackends) {
      for (int t : kThreads) {
        // The default block and one that divides nothing, so that every edge
        // case of the blocking is reached at small n too.
        for (int block : {tpx::linalg::Workspace::default_block, 5}) {
          const std::string what = label(b, t, n) + " block=" + std::to_string(block);
          tpx::linalg::Workspace ws(n, block);
          arma::mat A = R;
          mark_lower(A);
          const bool ok = tpx::linalg::cholesky(A, b, t, ws);
          check(ok, what + ": factorisation succeeds");
          check(max_rel_upper(A, U_ref) < 1e-12, what + ": factor equals arma::chol");
          // Expects the factor that cholesky() left in A. Inverting magnifies rounding errors by
          // the condition of R, hence the tolerance of 1e-10 against 1e-12 for the factor.
          check(tpx::linalg::inverse_from_factor(A, b, t, ws), what + ": inverse succeeds");
          check(max_rel_upper(A, inv_ref) < 1e-10, what + ": inverse equals arma::inv_sympd");
          // Has to come before mirror_upper(), which overwrites the marks with the upper triangle.
          check(lower_intact(A), what + ": strictly lower triangle untouched");
          tpx::linalg::mirror_upper(A, t);
          check(arma::approx_equal(A, A.t(), "absdiff", 0.0), what + ": mirrored exactly");
        }
      }
    }
  }
}

// A matrix without a Cholesky factor must give false on both paths, so that callers can rely on
// the return value and need not inspect the factor.
void not_positive_definite_is_reported() {
  struct Case {
    const char* name;
    arma::mat A;
  };
  arma::mat late_negative = fixture_kernel(200);
  late_negative(150, 150) = -1.0;  // fails in a later block, not the first
  arma::mat with_nan = fixture_kernel(100);
  // Row 70, column 90 lies above the diagonal, in the triangle that is read. A pivot test written
  // as pivot <= 0 is false for NaN and would let it through.
  with_nan(70, 90) = std::numeric_limits<double>::quiet_NaN();
  // For the matrix of ones the second pivot is 1 - 1 * 1 = 0 without rounding, so the failure does
  // not hang on the last bits.
  const Case cases[] = {
      {"all ones (singular)", arma::ones<arma::mat>(17, 17)},
      {"negative pivot at 150", late_negative},
      {"NaN entry", with_nan},
  };
  for (const Case& c : cases) {
    for (Backend b : kBackends) {
      tpx::linalg::Workspace ws(c.A.n_rows);
      arma::mat A = c.A;
      check(!tpx::linalg::cholesky(A, b, 2, ws),
            std::string(c.name) + " " + tpx::linalg::backend_name(b) + ": reported as failure");
    }
  }
}

// Runs the same work twice on two threads and compares bytes: how the threads happen to be
// scheduled must not change the order of the sums.
void two_threads_repeat_bit_for_bit() {
  const arma::mat R = fixture_kernel(513);
  const arma::mat B = arma::sin(arma::linspace(0.0, 40.0, 513) * arma::linspace(1.0, 3.0, 700).t());
  auto run = [&](arma::mat& A, arma::mat& C) {
    tpx::linalg::Workspace ws(A.n_rows);
    A = R;
    tpx::linalg::cholesky(A, Backend::eigen, 2, ws);
    tpx::linalg::inverse_from_factor(A, Backend::eigen, 2, ws);
    // set_size() leaves the elements unset, so a product that read them could differ between the
    // runs.
    C.set_size(513, 700);
    tpx::linalg::gemm(C, R, B, Backend::eigen, 2);
  };
  arma::mat A1, A2, C1, C2;
  run(A1, C1);
  run(A2, C2);
  check(std::memcmp(A1.memptr(), A2.memptr(), A1.n_elem * sizeof(double)) == 0,
        "eigen threads=2: inverse identical run to run");
  check(std::memcmp(C1.memptr(), C2.memptr(), C1.n_elem * sizeof(double)) == 0,
        "eigen threads=2: product identical run to run");
}

// Checks gemm and gemv against Armadillo's products for plain and transposed operands, with and
// without the old output mixed in, and then that a wrong output shape is refused.
void products_match_armadillo() {
  const arma::mat A = arma::cos(arma::linspace(0.0, 9.0, 37) * arma::linspace(0.5, 2.0, 23).t());
  const arma::mat Bsmall = arma::sin(arma::linspace(0.0, 5.0, 23) * arma::linspace(1.0, 4.0, 41).t());
  const arma::mat Big1 = arma::sin(arma::linspace(0.0, 30.0, 300) * arma::linspace(0.1, 2.0, 200).t());
  const arma::mat Big2 = arma::cos(arma::linspace(0.0, 20.0, 200) * arma::linspace(0.3, 1.0, 250).t());
  struct Case {
    const char* name;
    arma::mat a, b;
    Op op_a, op_b;
    double alpha, beta;
  };
  // In the transposed cases the operand is stored already transposed and the flag turns it back,
  // so the first four cases are built on the same 37 x 41 product A B, with other factors alpha
  // and beta.
  const Case cases[] = {
      {"A B", A, Bsmall, Op::none, Op::none, 1.0, 0.0},
      {"A' B", A.t(), Bsmall, Op::transpose, Op::none, -2.0, 0.0},
      {"A B'", A, Bsmall.t(), Op::none, Op::transpose, 0.5, 1.0},
      {"A' B' + beta C", A.t(), Bsmall.t(), Op::transpose, Op::transpose, 1.0, -3.0},
      {"large A B (threaded)", Big1, Big2, Op::none, Op::none, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    // The reference transposes explicitly and so does not depend on the flags under test.
    const arma::mat opa = c.op_a == Op::none ? c.a : arma::mat(c.a.t());
    const arma::mat opb = c.op_b == Op::none ? c.b : arma::mat(c.b.t());
    const arma::mat C0 = arma::cos(arma::linspace(0.0, 3.0, opa.n_rows) * arma::linspace(0.0, 2.0, opb.n_cols).t());
    // alpha op(a) op(b) + beta C0; the last small case, for example, is A B - 3 C0.
    const arma::mat ref = c.alpha * opa * opb + (c.beta == 0.0 ? arma::mat(C0 * 0.0) : arma::mat(c.beta * C0));
    for (Backend b : kBackends) {
      for (int t : kThreads) {
        // With beta = 0 the output is not read: NaN in it must not survive.
        arma::mat C = c.beta == 0.0 ? arma::mat(C0.n_rows, C0.n_cols, arma::fill::value(arma::datum::nan)) : C0;
        tpx::linalg::gemm(C, c.a, c.b, b, t, c.op_a, c.op_b, c.alpha, c.beta);
        check(scaled_error(C, ref) < 1e-13, std::string(c.name) + " " + label(b, t, C.n_rows) + ": gemm equals Armadillo");
      }
    }
  }
  const arma::vec x = arma::sin(arma::linspace(0.0, 4.0, 23)), xt = arma::cos(arma::linspace(0.0, 4.0, 37));
  for (Backend b : kBackends) {
    // Starts as NaN: the call gives no beta, and the old content of y must not get into the
    // result.
    arma::vec y(37, arma::fill::value(arma::datum::nan));
    tpx::linalg::gemv(y, A, x, b);
    check(scaled_error(y, A * x) < 1e-13,
          std::string(tpx::linalg::backend_name(b)) + ": gemv");
    // Starting from ones, beta = 0.5 adds 0.5 to each element, which is the constant in the
    // reference below.
    arma::vec yt(23, arma::fill::ones);
    tpx::linalg::gemv(yt, A, xt, b, Op::transpose, 2.0, 0.5);
    check(scaled_error(yt, 2.0 * A.t() * xt + 0.5) < 1e-13,
          std::string(tpx::linalg::backend_name(b)) + ": transposed gemv with beta");
    // The product has 37 rows, so 36 is one too few.
    arma::mat wrong(36, 41);
    bool threw = false;
    try {
      tpx::linalg::gemm(wrong, A, Bsmall, b, 1);
    } catch (const tpx::ArgumentError&) {
      // Another exception type is not caught here; it reaches run_groups(), which counts it as a
      // failure of the group.
      threw = true;
    }
    check(threw, std::string(tpx::linalg::backend_name(b)) + ": gemm rejects a wrong output shape");
  }
}

void kernel_powers_equal_pow() {
  std::vector<double> qs;
  // q = 0.5, 1, 1.5 and so on up to 10; 20.5 is added as a larger half-integer.
  for (int twice = 1; twice <= 20; ++twice) qs.push_back(0.5 * twice);
  qs.push_back(20.5);
  // The kernel's base is 1 + d^2 / theta^2, so values below 1 do not occur.
  const arma::vec B = arma::logspace(0.0, 6.0, 301);  // 1 ... 1e6
  for (double q : qs) {
    const tpx::linalg::NegativePower power(q);
    check(power.by_multiplication(), "q=" + std::to_string(q) + " takes the multiplication path");
    arma::vec out(B.n_elem);
    power.apply(B.memptr(), out.memptr(), B.n_elem);
    bool all_close = true;
    for (arma::uword i = 0; i < B.n_elem; ++i) all_close = all_close && close(out(i), std::pow(B(i), -q), 1e-14);
    check(all_close, "q=" + std::to_string(q) + ": B^-q equals pow to 1e-14");
    // Exact, because a point's kernel value with itself must be 1 before the nugget is added.
    check(power(1.0) == 1.0, "q=" + std::to_string(q) + ": zero distance gives exactly 1");
  }
  const tpx::linalg::NegativePower odd(1.3);
  check(!odd.by_multiplication(), "q=1.3 goes to pow");
  // Exact equality is fair here, as both sides come from the same pow call.
  check(odd(7.5) == std::pow(7.5, -1.3), "q=1.3: exactly pow");

  const double inf = std::numeric_limits<double>::infinity();
  // For the last check below, (1e20)^16 = 1e320 is beyond the largest double, about 1.8e308, while
  // 1e-320 is still above the smallest subnormal, about 4.9e-324.
  const tpx::linalg::NegativePower q16(16.0), q25(2.5);
  check(q16(inf) == 0.0 && q25(inf) == 0.0, "infinite distance gives 0");
  check(std::isnan(q25(std::numeric_limits<double>::quiet_NaN())), "NaN stays NaN");
  // B^16 overflows while B^-16 is a subnormal that pow gets right.
  check(q16(1e20) == std::pow(1e20, -16.0) && q16(1e20) > 0.0, "overflowing power falls back to pow");
}

// Compares the filled kernel with Armadillo's elementwise power, then checks three exact
// properties: symmetry, the same result in place, and the same result on two threads as on one.
void kernel_fill_matches_elementwise_pow() {
  const arma::uword n = 300;  // columns longer than the power's chunk
  const arma::mat D = fixture_dist2(n);
  const double theta = 0.9, nugget = 0.05;
  for (double q : {1.5, 4.0, 2.7}) {
    arma::mat ref = arma::pow(D / (theta * theta) + 1.0, -q);
    // The nugget goes on the diagonal after the power, giving 1 + 0.05 there.
    ref.diag() += nugget;
    arma::mat first;
    for (int t : kThreads) {
      arma::mat K;
      tpx::linalg::fill_kernel(K, D, theta, q, nugget, t);
      arma::mat inplace = D;
      // Input and output are the same matrix, so a distance must not be needed again once its
      // kernel value has been written.
      tpx::linalg::fill_kernel(inplace, inplace, theta, q, nugget, t);
      const std::string what = "q=" + std::to_string(q) + " threads=" + std::to_string(t);
      check(arma::approx_equal(K, ref, "reldiff", 1e-14), what + ": kernel equals elementwise pow");
      check(arma::approx_equal(K, K.t(), "absdiff", 0.0), what + ": kernel exactly symmetric");
      check(arma::approx_equal(inplace, K, "absdiff", 0.0), what + ": in place gives the same");
      if (t == 1) first = K;
      else check(arma::approx_equal(K, first, "absdiff", 0.0), what + ": same as one thread");
    }
  }
}

}  // namespace

// Solves with the factor on both paths: U'^-1 B and U^-1 B as Armadillo's,
// only the upper triangle read, and every column the same bits whatever
// columns share the call with it (prediction's chunks rely on that).
void solves_with_factor() {
  for (arma::uword n : {5u, 70u, 203u}) {
    const arma::mat R = fixture_kernel(n);
    const arma::mat U_ref = arma::chol(R);
    const arma::mat B = arma::sin(arma::linspace(0.0, 7.0, n) * arma::linspace(0.2, 3.0, 13).t());
    const arma::mat fwd_ref = arma::solve(arma::trimatl(U_ref.t()), B);
    const arma::mat bwd_ref = arma::solve(arma::trimatu(U_ref), B);
    for (Backend b : kBackends) {
      for (int t : kThreads) {
        const std::string what = label(b, t, n);
        // cholesky() works in place, so U starts as a copy of R.
        arma::mat U = R;
        tpx::linalg::Workspace ws(n);
        check(tpx::linalg::cholesky(U, b, t, ws), what + ": factorisation succeeds");
        // Marked after the factorisation this time, so a solve that reads below the diagonal
        // misses the reference.
        mark_lower(U);
        arma::mat X = B;
        check(tpx::linalg::solve_with_factor(U, X, true, b, t), what + ": forward solve succeeds");
        check(scaled_error(X, fwd_ref) < 1e-12, what + ": U'^-1 B equals Armadillo");
        // The forward solve has overwritten X; the backward solve needs the original right-hand
        // side again.
        X = B;
        check(tpx::linalg::solve_with_factor(U, X, false, b, t), what + ": backward solve succeeds");
        check(scaled_error(X, bwd_ref) < 1e-12, what + ": U^-1 B equals Armadillo");
        // Column 9 alone, and in calls of 3 and 11 columns at other offsets.
        arma::mat all = B;
        // The forward solution of the 13 columns together, against which the smaller calls are
        // compared.
        tpx::linalg::solve_with_factor(U, all, true, b, t);
        bool same = true;
        const arma::uword windows[][2] = {{9, 1}, {7, 3}, {2, 11}};  // first column, count
        for (const auto& win : windows) {
          // The window {7, 3} takes columns 7 to 9, so column 9 is found at index 9 - 7 = 2 of the
          // part.
          arma::mat part = B.cols(win[0], win[0] + win[1] - 1);
          tpx::linalg::solve_with_factor(U, part, true, b, t);
          same = same && std::memcmp(part.colptr(9 - win[0]), all.colptr(9), n * sizeof(double)) == 0;
        }
        check(same, what + ": a column's solution does not depend on the call");
      }
    }
  }
}

// The exit status is 1 as soon as one check has failed, while the remaining groups still run.
int main() {
  const std::pair<const char*, void (*)()> groups[] = {
      {"factor and inverse", factor_and_inverse_match_armadillo},
      {"not positive definite", not_positive_definite_is_reported},
      {"repeatability", two_threads_repeat_bit_for_bit},
      {"products", products_match_armadillo},
      {"kernel powers", kernel_powers_equal_pow},
      {"kernel fill", kernel_fill_matches_elementwise_pow},
      {"solves with the factor", solves_with_factor},
  };
  return run_groups("linalg", groups);
}
