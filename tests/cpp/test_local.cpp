// The local model's pieces against the plain reference of reference.h: a
// block's model is the exact model on the block's rows, so a block holding
// rows B gives each member its mean and standard deviation with the member
// deleted from B, and any other point those of the model on B.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <tpx/tpx.hpp>
#include <tpx/local/local.hpp>

#include "check.h"
#include "reference.h"

namespace {

tpx::local::LocalModel model_of(const Problem& P) {
  return tpx::local::LocalModel{P.q, tpx::Hyperparameters{P.theta, P.nugget, P.w}};
}

// One part, blocks of every row and of every third row: members by deletion,
// new points on the block's rows.
void block_matches_deletion_reference() {
  const Problem P = ref_problem(45, 3, 7);
  const arma::mat Xw = tpx::weighted_inputs(P.X, P.w);
  const arma::mat Nw = tpx::weighted_inputs(P.newdata, P.w);
  const arma::uvec every = arma::regspace<arma::uvec>(0, P.X.n_rows - 1);
  const arma::uvec third = arma::regspace<arma::uvec>(0, 3, P.X.n_rows - 1);
  const std::vector<arma::uword> no_parts;
  tpx::local::BlockWorkspace ws;
  for (const arma::uvec* members : {&every, &third}) {
    const std::string what = members == &every ? "block of all rows" : "block of every third row";
    // the reference's system restricted to the block: d stays the block's own
    Problem B = P;
    B.X = P.X.rows(*members);
    B.y = P.y.elem(*members);
    const RefSystem SB = ref_system(B);
    const arma::uword m = members->n_elem;

    arma::vec mu(m), sd(m), want_mu(m), want_sd(m);
    tpx::local::solve_block(P.X, P.y, Xw, true, model_of(P), *members, *members, 1, no_parts,
                            no_parts, ws, mu.memptr(), sd.memptr());
    for (arma::uword j = 0; j < m; ++j) {
      const RefPoint r = ref_point(B, SB, ref_column(B, B.X.row(j)), ref_all_but(m, j));
      want_mu[j] = r.mean;
      want_sd[j] = r.sd;
    }
    check(max_rel(mu, want_mu) < 1e-9 && max_rel(sd, want_sd) < 1e-8, what + ": members left out");

    const arma::uvec clients = arma::regspace<arma::uvec>(0, P.newdata.n_rows - 1);
    arma::vec nmu(clients.n_elem), nsd(clients.n_elem), wmu(clients.n_elem), wsd(clients.n_elem);
    tpx::local::solve_block(P.X, P.y, Nw, false, model_of(P), *members, clients, 1, no_parts,
                            no_parts, ws, nmu.memptr(), nsd.memptr());
    for (arma::uword t = 0; t < clients.n_elem; ++t) {
      const RefPoint r = ref_point(B, SB, ref_column(B, P.newdata.row(t)), ref_all_but(m, m));
      wmu[t] = r.mean;
      wsd[t] = r.sd;
    }
    check(max_rel(nmu, wmu) < 1e-9 && max_rel(nsd, wsd) < 1e-8, what + ": new points");
  }
}

// The layout covers every row, each block's members ascending and distinct,
// no block larger than asked; each point's first block is its nearest centre.
void layout_covers_the_rows() {
  const struct {
    arma::uword n, core, size;
  } cases[] = {{200, 20, 60}, {57, 5, 13}, {30, 40, 50}};
  for (const auto& c : cases) {
    const Problem P = ref_problem(c.n, 2, 25);
    const tpx::local::BlockLayout L = tpx::local::build_layout(P.X, P.w, c.core, c.size);
    std::vector<int> seen(c.n, 0);
    bool ordered = true, sized = true;
    for (const arma::uvec& b : L.members) {
      for (arma::uword k = 0; k < b.n_elem; ++k) {
        ++seen[b[k]];
        if (k > 0 && !(b[k - 1] < b[k])) ordered = false;
      }
      if (b.n_elem > c.size) sized = false;
    }
    const std::string what = "n=" + std::to_string(c.n) + " core=" + std::to_string(c.core);
    check(std::all_of(seen.begin(), seen.end(), [](int s) { return s > 0; }), what + ": every row in a block");
    check(ordered && sized, what + ": members ascending, at most `size` of them");
    check(L.centres.n_rows == L.members.size(), what + ": one centre per block");

    const arma::mat Pw = tpx::weighted_inputs(P.newdata, P.w);
    const tpx::local::BlockAssignment A = tpx::local::assign_blocks(L.centres, Pw, 2);
    bool nearest = true;
    for (arma::uword t = 0; t < Pw.n_rows; ++t) {
      arma::vec d2(L.centres.n_rows);
      for (arma::uword b = 0; b < d2.n_elem; ++b) d2[b] = arma::accu(arma::square(L.centres.row(b) - Pw.row(t)));
      nearest = nearest && d2[A.block(t, 0)] == d2.min() && A.weight(t, 0) >= 0.0;
    }
    check(nearest, what + ": each point's first block is its nearest centre");
  }
}

// The order statistics found by counting equal those of all n values formed
// and sorted: scores with ties and a NaN, some rows replaced by values below,
// among and above the shifted scores, at every rank.
void shifted_kth_matches_sorting() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> scores;
  for (int i = 0; i < 40; ++i) scores.push_back(0.1 * (i % 13) + (i % 5 == 0 ? 0.1 : 0.0));
  scores[7] = nan;
  const double a = 0.7, sigma = 1.3;
  // rows replaced, and their values
  const std::vector<std::size_t> out_rows = {2, 5, 7, 11, 30, 31};
  const std::vector<double> values = {-5.0, a + sigma * scores[5], 0.9, nan, 40.0, 1.0};
  std::vector<double> all = scores, out, extra = values, formed;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const bool replaced = std::find(out_rows.begin(), out_rows.end(), i) != out_rows.end();
    if (replaced) out.push_back(scores[i]); else formed.push_back(a + sigma * scores[i]);
  }
  formed.insert(formed.end(), values.begin(), values.end());
  for (std::vector<double>* v : {&all, &out, &extra, &formed}) {
    std::sort(v->begin(), v->end(), tpx::local::detail::nan_last);
  }
  const std::size_t numbers = tpx::local::detail::before_nan(formed);
  bool same = true;
  for (std::uint64_t k = 1; k <= formed.size(); ++k) {
    const double got = tpx::local::kth_shifted(a, sigma, all, out, extra, k);
    same = same && (k <= numbers ? got == formed[k - 1] : std::isnan(got));
  }
  check(same, "k-th smallest by counting equals sorting all values, NaN beyond the numbers");
}

// The sds from a part's nearest rows: with as many rows as the block holds
// they are the whole factor's, members and new points; with no nugget a
// row tied to one already taken adds nothing and is passed over.
void near_rows_sds() {
  const Problem P = ref_problem(45, 3, 7);
  const arma::mat Xw = tpx::weighted_inputs(P.X, P.w);
  const arma::mat Nw = tpx::weighted_inputs(P.newdata, P.w);
  const arma::uvec every = arma::regspace<arma::uvec>(0, P.X.n_rows - 1);
  const arma::uvec clients = arma::regspace<arma::uvec>(0, P.newdata.n_rows - 1);
  const std::vector<arma::uword> no_parts;
  tpx::local::BlockWorkspace ws;
  tpx::local::LocalModel whole = model_of(P), near = model_of(P);
  near.sd_near = P.X.n_rows;
  const arma::uword m = every.n_elem, c = clients.n_elem;
  arma::vec mu(m), sd(m), mu2(m), sd2(m), nmu(c), nsd(c), nmu2(c), nsd2(c);
  tpx::local::solve_block(P.X, P.y, Xw, true, whole, every, every, 1, no_parts, no_parts, ws,
                          mu.memptr(), sd.memptr());
  tpx::local::solve_block(P.X, P.y, Xw, true, near, every, every, 1, no_parts, no_parts, ws,
                          mu2.memptr(), sd2.memptr());
  tpx::local::solve_block(P.X, P.y, Nw, false, whole, every, clients, 1, no_parts, no_parts, ws,
                          nmu.memptr(), nsd.memptr());
  tpx::local::solve_block(P.X, P.y, Nw, false, near, every, clients, 1, no_parts, no_parts, ws,
                          nmu2.memptr(), nsd2.memptr());
  check(arma::approx_equal(mu, mu2, "absdiff", 0.0) && arma::approx_equal(nmu, nmu2, "absdiff", 0.0),
        "the means do not depend on where the sds come from");
  check(max_rel(sd, sd2) < 1e-9 && max_rel(nsd, nsd2) < 1e-9,
        "as many nearest rows as the block: the whole factor's sds");

  arma::mat X(4, 2);
  X = {{0.0, 0.0}, {0.3, 0.1}, {0.3, 0.1}, {0.9, -0.4}};
  const arma::mat Y = X.rows(arma::uvec{0, 1, 3});
  const tpx::linalg::NegativePower power(1.5);
  tpx::local::NearWorkspace nw;
  const auto at = [&](const arma::mat& Z) {
    nw.dist.assign(Z.n_rows, 0.0);
    const arma::mat x = {{0.25, 0.05}};
    tpx::point_dist2(Z, x, 0, nw.dist.data());
    return tpx::local::near_variance(Z, nullptr, 1.0, nullptr, Z.n_rows, 0.7, 0.0, power, nw);
  };
  const double tied = at(X), single = at(Y);
  check(std::isfinite(tied) && std::fabs(tied - single) <= 1e-12,
        "no nugget: a tied row is passed over");
}

}  // namespace

int main() {
  const std::pair<const char*, void (*)()> groups[] = {
      {"block against deletion", block_matches_deletion_reference},
      {"layout", layout_covers_the_rows},
      {"jackknife order statistics", shifted_kth_matches_sorting},
      {"sds from the nearest rows", near_rows_sds},
  };
  return run_groups("cpp local", groups);
}
