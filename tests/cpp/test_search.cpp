// Whole fits without R, through Debian's NLopt: the search against a brute-force
// scan of its own grid, the final statistics against a direct computation, and
// the per-evaluation hook.
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

#include <tpx/tpx.hpp>

#include "check.h"
#include "nlopt_adapter.h"

namespace {

struct Data {
  arma::mat X;
  arma::vec y;
};

Data wave(arma::uword n) {
  Data d{arma::mat(n, 2), arma::vec(n)};
  for (arma::uword i = 0; i < n; ++i) {
    d.X(i, 0) = std::sin(0.7 * i + 1.0);
    d.X(i, 1) = std::cos(1.3 * i) + 0.3 * std::sin(0.2 * i);
    d.y[i] = std::sin(2.0 * d.X(i, 0)) + 0.5 * d.X(i, 1) + 0.05 * std::cos(5.0 * i);
  }
  return d;
}

double loo_mse(const Data& d, double q, double theta, double nugget, const arma::vec& w) {
  return tpx::compute_model_statistics(d.X, d.y, q, {theta, nugget, w}).loo_mse;
}

void test_fit_beats_its_grid() {
  const Data d = wave(20);
  NloptMinimiser nlopt;
  const tpx::FitResult f = tpx::fit_model(d.X, d.y, tpx::FitSettings(), nlopt);

  // The stored statistics are those of the reported hyperparameters.
  const tpx::ModelStatistics S =
      tpx::compute_model_statistics(d.X, d.y, f.q, f.hyper);
  check(arma::approx_equal(S.LOO_pred, f.stats.LOO_pred, "reldiff", 1e-12) &&
            arma::approx_equal(S.dInv, f.stats.dInv, "reldiff", 1e-12),
        "fit statistics match a direct computation");
  check(close(arma::accu(f.hyper.w), 1.0, 1e-14) && f.hyper.nugget >= 1e-6 * (1 - 1e-12) &&
            f.hyper.nugget <= 10.0 * (1 + 1e-12),
        "weights sum to 1, nugget inside its interval");

  // No point of the 5 x 5 grid, with the initial weights, does better.
  const tpx::InitialEstimate ini =
      tpx::initial_lengthscale(d.X, d.y, NAN, true, true, NAN, nlopt);
  double best = std::numeric_limits<double>::infinity();
  for (double lt : tpx::midpoint_grid(ini.bounds.lower, ini.bounds.upper, 5)) {
    for (double ln : tpx::midpoint_grid(tpx::kLogNuggetLower, tpx::kLogNuggetUpper, 5)) {
      best = std::min(best, loo_mse(d, f.q, std::exp(lt), std::exp(ln), ini.w));
    }
  }
  check(f.stats.loo_mse <= best * (1 + 1e-10), "search ends no worse than its grid");
}

void test_settings_reach_the_fit() {
  const Data d = wave(15);
  NloptMinimiser nlopt;
  tpx::FitSettings s;
  s.theta = 0.8;
  s.theta_fit = false;
  s.noise = false;
  const tpx::FitResult f = tpx::fit_model(d.X, d.y, s, nlopt);
  check(f.hyper.theta == 0.8 && f.hyper.nugget == 1e-8 && f.q == 1.5,
        "fixed theta, interpolation nugget and default q");
  s.theta_bound = tpx::ThetaBoundArgs{0.1, 0.5};
  s.theta_fit = true;
  bool thrown = false;
  try {
    tpx::fit_model(d.X, d.y, s, nlopt);
  } catch (const tpx::ArgumentError& e) {
    thrown = std::string(e.what()) == "theta must lie within theta_bound when theta_fit is TRUE";
  }
  check(thrown, "a theta outside its bounds is an argument error");
}

struct Stop : std::exception {};

void test_evaluation_hook() {
  const Data d = wave(15);
  NloptMinimiser nlopt;
  std::size_t calls = 0;
  tpx::fit_model(d.X, d.y, tpx::FitSettings(), nlopt, [&calls] { ++calls; });
  // 25 grid points, then at least one minimiser step
  check(calls > 25, "hook runs between evaluations");

  // A throwing hook abandons the search (through the minimiser) and the
  // failure reaches the caller.
  std::size_t seen = 0;
  bool stopped = false;
  try {
    tpx::fit_model(d.X, d.y, tpx::FitSettings(), nlopt, [&seen] {
      if (++seen == 30) throw Stop();
    });
  } catch (const std::exception& e) {
    stopped = seen == 30;
  }
  check(stopped, "a throwing hook stops the search");
}

}  // namespace

int main() {
  const std::pair<const char*, void (*)()> groups[] = {
      {"fit beats its grid", test_fit_beats_its_grid},
      {"settings", test_settings_reach_the_fit},
      {"evaluation hook", test_evaluation_hook},
  };
  return run_groups("cpp search", groups);
}
