// Prediction through tpx::predict against the plain Armadillo reference of
// reference.h: every mean from solve() on the whole system, every jackknife
// candidate from the system with its row deleted and solved again.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <tpx/tpx.hpp>

#include "check.h"
#include "reference.h"

namespace {

struct Reference {
  arma::vec mean;
  arma::mat lo, hi;  // rows: new points; columns: the candidate of each training row
};

// Means from the full system; candidate j from the system without row j, its
// half-width the candidate's standard deviation times row j's score.
Reference reference(const Problem& P, const arma::vec& scores) {
  const arma::uword n = P.X.n_rows, m = P.newdata.n_rows;
  const RefSystem S = ref_system(P);
  Reference out;
  out.mean.set_size(m);
  out.lo.set_size(m, n);
  out.hi.set_size(m, n);
  for (arma::uword t = 0; t < m; ++t) {
    const arma::vec k = ref_column(P, P.newdata.row(t));
    out.mean[t] = ref_point(P, S, k, ref_all_but(n, n)).mean;
    for (arma::uword j = 0; j < n; ++j) {
      const RefPoint c = ref_point(P, S, k, ref_all_but(n, j));
      out.lo(t, j) = c.mean - c.sd * scores[j];
      out.hi(t, j) = c.mean + c.sd * scores[j];
    }
  }
  return out;
}

// The fit as prediction reads it: everything the statistics give, or only
// the elements that cannot be rebuilt.
struct Stored {
  tpx::ModelStatistics S;
  arma::mat Xw;
  tpx::StoredFit fit(const Problem& P, bool complete) const {
    return tpx::StoredFit{static_cast<int>(P.X.n_cols), P.X, P.y, P.w, P.theta, P.q, P.nugget,
                          &S.scores,
                          complete ? &Xw : nullptr,
                          complete ? &S.R : nullptr,
                          complete ? &S.d : nullptr,
                          complete ? &S.Rd : nullptr,
                          complete ? &S.dInv : nullptr,
                          complete ? &S.v : nullptr,
                          complete ? &S.b : nullptr};
  }
};

Stored stored(const Problem& P) {
  Stored st;
  st.S = tpx::compute_model_statistics(P.X, P.y, P.q, tpx::Hyperparameters{P.theta, P.nugget, P.w});
  st.Xw = P.X.each_row() % arma::sqrt(P.w).t();
  return st;
}

arma::vec kth(arma::mat M, arma::uword k, bool from_top) {
  arma::vec out(M.n_rows);
  for (arma::uword t = 0; t < M.n_rows; ++t) {
    arma::rowvec r = arma::sort(M.row(t));
    out[t] = from_top ? r[r.n_elem - k] : r[k - 1];
  }
  return out;
}

// Means and jackknife ends against the deletion reference, for stored fits
// complete or rebuilt, on one thread and two, with sizes around the
// thresholds where prediction changes route (a single training row aside).
void matches_deletion_reference() {
  const struct {
    arma::uword n, p, m;
  } sizes[] = {{12, 3, 4}, {40, 2, 9}, {150, 4, 70}};
  const double alpha = 0.2;
  for (const auto& z : sizes) {
    const Problem P = ref_problem(z.n, z.p, z.m);
    const Stored st = stored(P);
    const Reference ref = reference(P, st.S.scores);
    const arma::uword k = tpx::conformal_rank(static_cast<std::uint32_t>(z.n), alpha);
    const arma::vec lower = kth(ref.lo, k, true), upper = kth(ref.hi, k, false);
    std::vector<tpx::Prediction> runs;
    for (const bool complete : {true, false}) {
      for (const int threads : {1, 2}) {
        tpx::linalg::Options opt;
        opt.threads = threads;
        const tpx::Prediction got = tpx::predict(st.fit(P, complete), P.newdata, alpha, 4, 0.0, opt);
        const std::string what = "n=" + std::to_string(z.n) + (complete ? " stored" : " rebuilt") +
                                 " threads=" + std::to_string(threads);
        check(max_rel(got.mean, ref.mean) < 1e-9, what + ": means");
        check(max_rel(got.lower, lower) < 1e-8 && max_rel(got.upper, upper) < 1e-8,
              what + ": jackknife ends");
        runs.push_back(got);
      }
    }
    // runs: stored on 1 and 2 threads, then rebuilt on 1 and 2
    bool same = true;
    for (std::size_t r = 1; r < runs.size(); r += 2) {
      const tpx::Prediction &a = runs[r], &b = runs[r - 1];
      same = same && std::memcmp(a.mean.memptr(), b.mean.memptr(), z.m * sizeof(double)) == 0 &&
             std::memcmp(a.lower.memptr(), b.lower.memptr(), z.m * sizeof(double)) == 0 &&
             std::memcmp(a.upper.memptr(), b.upper.memptr(), z.m * sizeof(double)) == 0;
    }
    check(same, "n=" + std::to_string(z.n) + ": identical on one thread and two");
  }
}

// A point's result does not depend on the other points of the call.
void rows_are_independent() {
  const Problem P = ref_problem(60, 3, 25);
  const Stored st = stored(P);
  const tpx::Prediction all = tpx::predict(st.fit(P, true), P.newdata, 0.1, 4, 0.0);
  bool same = true;
  for (arma::uword t = 0; t < P.newdata.n_rows; t += 6) {
    const tpx::Prediction one = tpx::predict(st.fit(P, true), P.newdata.rows(t, t), 0.1, 4, 0.0);
    same = same && one.mean[0] == all.mean[t] && one.lower[0] == all.lower[t] &&
           one.upper[0] == all.upper[t];
  }
  check(same, "a point predicted alone equals the same point among others, bit for bit");
}

void refuses_bad_arguments() {
  const Problem P = ref_problem(12, 3, 2);
  const Stored st = stored(P);
  const struct {
    double alpha;
    int type;
    double quantile;
    const char* message;
  } cases[] = {
      {0.0, 4, 0.0, "alpha must be in (0, 1)"},
      {0.1, 5, 0.0, "interval_type must be 0 or an integer in 1:4"},
      {0.1, 1, NAN, "score_quantile must be finite and nonnegative for interval type 1"},
  };
  for (const auto& c : cases) {
    check_throws<tpx::ArgumentError>(
        [&] { tpx::predict(st.fit(P, true), P.newdata, c.alpha, c.type, c.quantile); },
        c.message, c.message);
  }
  bool refused = false;
  try {
    tpx::predict(st.fit(P, true), P.newdata.cols(0, 1), 0.1, 0, 0.0);
  } catch (const tpx::ArgumentError&) {
    refused = true;
  }
  check(refused, "new points with the wrong number of columns are refused");
}

}  // namespace

int main() {
  const std::pair<const char*, void (*)()> groups[] = {
      {"deletion reference", matches_deletion_reference},
      {"rows independent", rows_are_independent},
      {"bad arguments", refuses_bad_arguments},
  };
  return run_groups("cpp predict", groups);
}
