// Model statistics and the main objective at hyperparameters chosen by the
// test, which no registered routine allows (a fit always optimises the
// weights), checked against the worked example.
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <tpx/tpx.hpp>

#include "check.h"

namespace {

// An entry passes when it lies within abs_tol of its wanted value. A NaN entry fails, because
// comparing with NaN is false, and so does a vector of the wrong length.
void check_vec(const arma::vec& got, const std::vector<double>& want, double abs_tol,
               const std::string& what) {
  bool ok = got.n_elem == want.size();
  // The condition on ok ends the loop at the first miss and keeps it from starting when the
  // lengths differ, so want is not read past its end.
  for (arma::uword i = 0; ok && i < got.n_elem; ++i) ok = std::fabs(got[i] - want[i]) <= abs_tol;
  check(ok, what);
}

// The scalars carry the worked example's settings as defaults; X, y and w start empty and are
// filled by worked_example, so a default-constructed Example is not yet a valid input.
struct Example {
  arma::mat X;
  arma::vec y;
  double q = 1.5, theta = 1.3, nugget = 0.1;
  arma::vec w;
};

// Returns a new copy on each call, so a test can change its own example without touching
// another's.
Example worked_example() {
  Example e;
  e.X = {{0.0, 1.0}, {1.0, 0.5}, {2.5, -1.0}, {4.0, 2.0}};
  e.y = {0.0, 1.0, 3.0, 2.0};
  e.w = {0.7, 0.3};
  return e;
}

// Runs the statistics straight from an example, with no tie groups. Exceptions pass through, which
// test_failures relies on.
tpx::ModelStatistics stats(const Example& e) {
  return tpx::compute_model_statistics(e.X, e.y, e.q, tpx::Hyperparameters{e.theta, e.nugget, e.w});
}

// The figures printed with the worked example, to their three decimals.
void test_worked_example() {
  const Example e = worked_example();
  const tpx::ModelStatistics S = stats(e);
  // Half a unit of the third decimal, plus a little slack for a value on the rounding edge: a
  // printed 1.842 accepts 1.8415 to 1.8425.
  const double t = 0.0005 + 1e-12;
  // The second entry by hand: the weighted squared distance of rows 0 and 1 is 0.7 * 1 + 0.3 *
  // 0.25 = 0.775, and (1 + 0.775 / 1.3^2)^-1.5 = 0.568. The diagonal entry is 1 + nugget = 1.1.
  check_vec(S.R.row(0).t(), {1.1, 0.568, 0.112, 0.046}, t, "first row of R");
  check_vec(S.d, {3.027, 2.350, 4.039, 7.769}, t, "d");
  check_vec(S.Rd, {5.474, 6.108, 6.615, 9.496}, t, "Rd");
  check_vec(S.dInv, {1.241, 1.315, 0.988, 0.928}, t, "dInv");
  check_vec(S.v, {-3.291, 2.038, 15.788, 15.079}, t, "v");
  check_vec(S.b, {-0.356, 1.217, 3.152, 1.986}, t, "b");
  check(std::fabs(S.mu - 1.842) <= t, "mu");
  check_vec(S.LOO_pred, {0.832, 1.178, 1.577, 2.400}, t, "LOO_pred");
  check_vec(S.scores, {0.904, 0.327, 1.398, 0.167}, t, "scores");
  // The mean of (y - LOO_pred)^2: (0.692 + 0.032 + 2.025 + 0.160) / 4 = 0.727.
  check(std::fabs(S.loo_mse - 0.727) <= t, "loo_mse");
  check(S.R.is_symmetric() && S.R(2, 2) == 1.1, "R symmetric with 1 + nugget on the diagonal");

  // The prediction cache rebuilt from R and d is the statistics' own.
  const tpx::PredictionCache pc = tpx::build_prediction_cache(e.y, S.R, S.d);
  // Compared with == and not a tolerance, so both routes must carry out the same arithmetic; a
  // reordered sum in one of them could fail here.
  check(arma::all(pc.Rd == S.Rd) && arma::all(pc.dInv == S.dInv) && arma::all(pc.v == S.v) &&
            arma::all(pc.b == S.b),
        "prediction cache identical to the statistics' vectors");
}

// A weight of 0 leaves its column out.
void test_zero_weight() {
  Example e = worked_example();
  // The added column varies between rows, so it would move the distances, and with them the
  // predictions, if its zero weight did not remove it.
  e.X = arma::join_rows(e.X, arma::vec{0.3, -0.2, 0.9, 0.1});
  e.w = {0.6, 0.4, 0.0};
  Example two = worked_example();
  two.w = {0.6, 0.4};
  check(arma::approx_equal(stats(e).LOO_pred, stats(two).LOO_pred, "reldiff", 1e-12),
        "zero weight drops its column");
}

// Each case starts from the valid example and spoils it, so the expected message can be traced to
// that change. The messages also fix which check speaks first.
void test_failures() {
  const Example e = worked_example();
  // The inner lambda captures by value because it runs after with() has returned, when the
  // parameter change no longer exists. Each run alters its own copy x, so the cases stay
  // independent.
  auto with = [&](std::function<void(Example&)> change) {
    return [=]() {
      Example x = e;
      change(x);
      stats(x);
    };
  };
  // X and y are cut together, so their lengths still agree and the row count is what is wrong.
  check_throws<std::runtime_error>(with([](Example& x) { x.X = x.X.rows(0, 0); x.y = x.y.subvec(0, 0); }),
                "n must be > 1", "one row");
  // Both theta and q are invalid here; the message about theta shows that it is checked before q.
  check_throws<std::runtime_error>(with([](Example& x) { x.theta = 0.0; x.q = -1.0; }), "theta must be positive",
                "theta 0 before q");
  check_throws<std::runtime_error>(with([](Example& x) { x.q = std::nan(""); }), "q must be positive", "q NaN");
  // With q = 1.5 the kernel between distinct rows shrinks like theta^3 = 1e-360, below the
  // smallest double, so those entries become 0.
  check_throws<std::runtime_error>(with([](Example& x) { x.theta = 1e-120; }),
                "base d vector is not finite", "kernel underflow");
  // With q = 1, theta^(2q) is 1e200 and still finite, but its square, 1e400, is beyond the largest
  // double of about 1.8e308.
  check_throws<std::runtime_error>(with([](Example& x) { x.theta = 1e100; x.q = 1.0; }),
                "theta scaling is not finite", "theta^(2q) squared overflows");
  // Zero weights make every distance 0 and every kernel value 1. Without a nugget R is then a
  // matrix of ones, which has rank 1 and cannot be positive definite.
  check_throws<std::runtime_error>(with([](Example& x) { x.w = {0.0, 0.0}; x.nugget = 0.0; }), "Cholesky failed",
                "all distances 0 without nugget");
  // The kernel matrix does not involve y, so the infinity shows up late, in the results, and not
  // in the factorisation.
  check_throws<std::runtime_error>(with([](Example& x) { x.y[1] = std::numeric_limits<double>::infinity(); }),
                "model statistics produced non-finite values", "infinite response");

  // All distances 0 with a nugget: valid, every row predicted by the others.
  Example flat = e;
  flat.w = {0.0, 0.0};
  const tpx::ModelStatistics S = stats(flat);
  check(S.LOO_pred.is_finite(), "equal rows with a nugget give finite predictions");
  // All kernel values between rows are equal, so row 0 gets the plain mean of the others, (1 + 3 +
  // 2) / 3 = 2, without its own response 0.
  check(close(S.LOO_pred[0], (1.0 + 3.0 + 2.0) / 3.0, 1e-12),
        "equal rows: leave-one-out mean of the other responses");
}

// The sum of squared residuals overflows while the mean does not.
void test_running_mean() {
  const Example e = worked_example();
  const double base = stats(e).loo_mse;
  Example big = e;
  // The largest residual of the example is about 1.423, so its scaled square is 2.025 * 7.2e307 =
  // 1.46e308, still finite. The four squares add up to about 2.1e308, over the limit of 1.8e308,
  // while their mean is near 5.3e307.
  const double c = 8.5e153;  // each residual^2 finite, their sum is not
  big.y = e.y * c;
  const tpx::ModelStatistics S = stats(big);
  // Predictions are linear in y, so the error grows by c^2. That factor is itself finite, about
  // 7.2e307, so dividing by it recovers the unscaled error.
  check(std::isfinite(S.loo_mse) && close(S.loo_mse / (c * c), base, 1e-10),
        "loo_mse of huge responses from the running mean");
  big.y = e.y * 1e155;  // a single residual^2 overflows
  check(std::isinf(stats(big).loo_mse), "an infinite squared residual stays infinite");
}

// Checks how the parameter vector is unpacked, log theta, then log nugget when noise is fitted,
// then one logit per column, and how failures and near-singular kernels are scored.
void test_main_objective() {
  const Example e = worked_example();
  const tpx::ObjectiveContext noisy{e.X, e.y, e.q, true, {2, true, 0.0}, nullptr, {}};
  const double u = 0.4;  // logits (u, u - ln(7/3)) give weights 0.7, 0.3
  const arma::vec x = {std::log(e.theta), std::log(e.nugget), u, u - std::log(7.0 / 3.0)};
  check(close(tpx::main_objective(x.memptr(), noisy), stats(e).loo_mse, 1e-12),
        "with noise the objective is the leave-one-out MSE");

  // Without noise the nugget is fixed in the context and is no longer a parameter, so x2 has three
  // entries where x has four.
  const tpx::ObjectiveContext exact{e.X, e.y, e.q, false, {2, false, e.nugget}, nullptr, {}};
  const arma::vec x2 = {std::log(e.theta), u, u - std::log(7.0 / 3.0)};
  const double f = tpx::main_objective(x2.memptr(), exact);
  // The lower bound shows that the penalty does not reduce the error; the upper one that it stays
  // tiny here.
  check(f >= stats(e).loo_mse && close(f, stats(e).loo_mse, 1e-9),
        "without noise a well-conditioned kernel adds a negligible penalty");

  // Nearly singular kernel (tiny nugget, long length scale): the penalty
  // dominates the leave-one-out error, or the factorisation fails.
  arma::mat Xs(30, 2);
  arma::vec ys(30);
  for (arma::uword i = 0; i < 30; ++i) {
    Xs(i, 0) = std::sin(1.3 * i);
    Xs(i, 1) = std::cos(0.7 * i);
    ys[i] = std::sin(3.0 * Xs(i, 0)) + Xs(i, 1);
  }
  // Points lie within [-1, 1] in both columns, so with equal weights a squared distance is at most
  // 4. Divided by theta^2 = 1e6 that leaves every kernel value within about 6e-6 of 1, and the
  // rows of R nearly equal.
  const tpx::ObjectiveContext singular{Xs, ys, 1.5, false, {2, false, 1e-14}, nullptr, {}};
  const arma::vec x3 = {std::log(1e3), 0.0, 0.0};
  const double g = tpx::main_objective(x3.memptr(), singular);
  double mse = 0.0;
  try {
    mse = tpx::compute_model_statistics(Xs, ys, 1.5, {1e3, 1e-14, arma::vec{0.5, 0.5}}).loo_mse;
  } catch (const std::exception&) {
    // Stands for a failed direct evaluation. The bound below becomes -10, so the comparison still
    // has a defined value when there is no error to compare with.
    mse = -1.0;
  }
  check(g == 1e20 || g > 10.0 * mse, "near-singular kernel is penalised or fails");

  // Here theta^(2q) is 1e300 and its square overflows, the same failure that throws in
  // test_failures. The objective must turn it into a score, so that a search can step over such a
  // point.
  const arma::vec bad = {std::log(1e100), std::log(0.1), 0.0, 0.0};
  check(tpx::main_objective(bad.memptr(), noisy) == 1e20, "a failed evaluation scores 1e20");
}

// Tied rows pooled over their distinct inputs give the N-row statistics:
// every vector of the fit object, R included, and the objective without noise.
void test_pooled_replicates() {
  // Group a holds counts[a] rows, 17 in all, with single rows and larger groups mixed.
  const arma::uword counts[] = {1, 4, 2, 6, 1, 3};
  std::vector<arma::uword> rows;
  for (arma::uword a = 0; a < 6; ++a) {
    for (arma::uword k = 0; k < counts[a]; ++k) rows.push_back(a);
  }
  // shuffled, so groups interleave
  std::vector<arma::uword> order(rows.size());
  // Since 7 and 17 share no factor, i -> (7i + 3) mod 17 visits each row once: 3, 10, 0, and so
  // on. A change of counts that makes the total a multiple of 7 would break this and repeat some
  // rows.
  for (arma::uword i = 0; i < order.size(); ++i) order[i] = (7 * i + 3) % rows.size();
  arma::mat X(rows.size(), 2);
  arma::vec y(rows.size());
  for (arma::uword i = 0; i < rows.size(); ++i) {
    const double a = static_cast<double>(rows[order[i]]);
    X(i, 0) = std::sin(1.7 * a);
    X(i, 1) = std::cos(0.9 * a);
    // The last term depends on i and not on the group, so tied rows have different responses and
    // the spread within groups is tested too.
    y[i] = std::sin(3.0 * X(i, 0)) + X(i, 1) + 0.2 * std::sin(5.0 * i);
  }
  const tpx::TieGroups groups = tpx::find_tie_groups(X);
  check(tpx::statistics_rows(&groups, X.n_rows) == 6, "one row per distinct input");
  for (const double nugget : {0.05, 1e-4}) {
    const tpx::Hyperparameters h{0.9, nugget, arma::vec{0.6, 0.4}};
    // The switch is state shared by later calls, so it is set before each evaluation: off for the
    // N-row reference, on for the pooled run. The loop leaves it on.
    tpx::replicate_pooling().store(false);
    const tpx::ModelStatistics A = tpx::compute_model_statistics(X, y, 1.5, h, {}, &groups);
    tpx::replicate_pooling().store(true);
    const tpx::ModelStatistics B = tpx::compute_model_statistics(X, y, 1.5, h, {}, &groups);
    // Hides the close used elsewhere in this file. The tolerance is relative to the largest entry
    // of a, so small entries are held to an absolute bound.
    const auto close = [](const arma::mat& a, const arma::mat& b) {
      return a.n_elem == b.n_elem && arma::abs(a - b).max() <= 1e-8 * arma::abs(a).max();
    };
    const std::string at = " (nugget " + std::to_string(nugget) + ")";
    check(arma::approx_equal(A.R, B.R, "absdiff", 0.0), "R, bit for bit" + at);
    check(close(A.d, B.d) && close(A.Rd, B.Rd) && close(A.dInv, B.dInv), "d, Rd, dInv" + at);
    check(close(A.v, B.v) && close(A.b, B.b), "v and b" + at);
    check(close(A.LOO_pred, B.LOO_pred) && close(A.sd, B.sd) && close(A.scores, B.scores),
          "leave-group-out means, sds and scores" + at);
    check(std::fabs(A.mu - B.mu) <= 1e-12 && std::fabs(A.loo_mse - B.loo_mse) <= 1e-10,
          "mu and loo_mse" + at);

    // the objective without noise, interpolation penalty included
    const tpx::ObjectiveContext ctx{X, y, 1.5, false, {2, false, nugget}, &groups, {}};
    // Equal logits give weights 0.5 and 0.5, unlike h. That does no harm, as fa and fb are
    // compared with each other.
    const arma::vec x = {std::log(0.9), 0.0, 0.0};
    tpx::replicate_pooling().store(false);
    const double fa = tpx::main_objective(x.memptr(), ctx);
    tpx::replicate_pooling().store(true);
    const double fb = tpx::main_objective(x.memptr(), ctx);
    check(std::fabs(fa - fb) <= 1e-8 * std::fabs(fa), "objective without noise" + at);
  }
  // R is singular without a nugget, as the N-row factorisation finds
  bool failed = false;
  // Tied rows give identical rows of R when the nugget is 0. Pooling is still on from the loop, so
  // this asks the pooled path to report the failure with the same text.
  try {
    tpx::compute_model_statistics(X, y, 1.5, {0.9, 0.0, arma::vec{0.6, 0.4}}, {}, &groups);
  } catch (const tpx::NumericalError& e) {
    failed = std::string(e.what()) == "Cholesky failed";
  }
  check(failed, "ties without a nugget: Cholesky failed");
}

}  // namespace

// The tests have internal linkage and are reached through this table, so a new one runs once it is
// listed here.
int main() {
  const std::pair<const char*, void (*)()> groups[] = {
      {"worked example", test_worked_example}, {"zero weight", test_zero_weight},
      {"failures", test_failures},             {"running mean", test_running_mean},
      {"main objective", test_main_objective}, {"pooled replicates", test_pooled_replicates},
  };
  return run_groups("cpp model", groups);
}
