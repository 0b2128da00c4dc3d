// Registered routines of the local model: the layout of its blocks, the
// blocks serving each point, and the block solves, which the front end may
// split among the workers of a future plan.
#include <algorithm>
#include <cmath>
#include <vector>

#include "args.h"
#include "glue.h"
#include "interrupt.h"
#include "linalg_options.h"
#include "memory.h"

// after glue.h, so that Armadillo is configured as RcppArmadillo sets it up
#include <tpx/local/local.hpp>
#include <tpx/predict/intervals.hpp>

namespace {

// A list of integer vectors of 1-based indices below `limit`, as 0-based
// index vectors (converted on the calling thread: R is not thread-safe).
std::vector<arma::uvec> index_list(SEXP x, const char* name, arma::uword limit) {
  const Rcpp::List list = glue::list_arg(x, name);
  std::vector<arma::uvec> out(list.size());
  for (R_xlen_t b = 0; b < list.size(); ++b) {
    SEXP e = list[b];
    if (TYPEOF(e) != INTSXP) {
      throw tpx::ArgumentError(std::string(name) + " must be a list of integer vectors");
    }
    const int* a = INTEGER(e);
    arma::uvec& v = out[static_cast<std::size_t>(b)];
    v.set_size(static_cast<arma::uword>(Rf_xlength(e)));
    for (arma::uword k = 0; k < v.n_elem; ++k) {
      if (a[k] == NA_INTEGER || a[k] < 1 || static_cast<arma::uword>(a[k]) > limit) {
        throw tpx::ArgumentError(std::string(name) + " holds an index out of range");
      }
      v[k] = static_cast<arma::uword>(a[k]) - 1;
    }
  }
  return out;
}

void check_weights(const arma::mat& X, const arma::vec& w) {
  if (w.n_elem != X.n_cols) throw tpx::ArgumentError("w must have one weight per column of X");
  if (!tpx::all_finite(X)) throw tpx::ArgumentError("X must be finite");
}

// sd_near: NULL or 0 for sds from the parts' whole factors, else the
// number of nearest rows of a part that give a point's sd.
tpx::local::LocalModel local_model(const glue::VectorArg& w, SEXP theta, SEXP nugget, SEXP q,
                                   SEXP sd_near = R_NilValue) {
  tpx::local::LocalModel model;
  model.h.theta = glue::number_arg(theta, "theta");
  model.h.nugget = glue::number_arg(nugget, "nugget");
  model.h.w = w.vec();
  model.q = glue::number_arg(q, "q");
  if (!Rf_isNull(sd_near)) {
    model.sd_near = static_cast<arma::uword>(glue::integer_arg(sd_near, "sd_near", 0, 100000));
  }
  return model;
}

// The model of each of `count` blocks: the fit's, with each block's own
// length scale and nugget when given (a block that fell back keeps its own).
std::vector<tpx::local::LocalModel> block_models(const tpx::local::LocalModel& model,
                                                 std::size_t count, SEXP block_theta,
                                                 SEXP block_nugget) {
  std::vector<tpx::local::LocalModel> models(count, model);
  if (Rf_isNull(block_theta) && Rf_isNull(block_nugget)) return models;
  const Rcpp::NumericVector bt(block_theta), bn(block_nugget);
  if (static_cast<std::size_t>(bt.size()) != count || static_cast<std::size_t>(bn.size()) != count) {
    throw tpx::ArgumentError("one length scale and nugget per block needed");
  }
  for (std::size_t b = 0; b < count; ++b) {
    models[b].h.theta = bt[b];
    models[b].h.nugget = bn[b];
  }
  return models;
}

}  // namespace

// X: the scaled training inputs, w: the fitted weights; blocks with cores of
// at most `core` rows and `size` distinct inputs each.
// [[Rcpp::export]]
Rcpp::List tpx_local_layout_cpp(SEXP X, SEXP w, SEXP core, SEXP size) {
  const glue::MatrixArg Xa(X, "X");
  const glue::VectorArg wa(w, "w");
  const int c = glue::integer_arg(core, "core", 1, INT_MAX);
  const int m = glue::integer_arg(size, "size", 2, INT_MAX);
  return glue::call_core([&] {
    check_weights(Xa.mat(), wa.vec());
    const tpx::local::BlockLayout layout = tpx::local::build_layout(Xa.mat(), wa.vec(), c, m);
    Rcpp::List members(layout.members.size());
    for (std::size_t b = 0; b < layout.members.size(); ++b) {
      Rcpp::IntegerVector rows(layout.members[b].n_elem);
      for (arma::uword k = 0; k < rows.size(); ++k) rows[k] = static_cast<int>(layout.members[b][k]) + 1;
      members[b] = rows;
    }
    return Rcpp::List::create(Rcpp::Named("members") = members,
                              Rcpp::Named("centres") = Rcpp::wrap(layout.centres));
  });
}

// The blocks (1-based) serving each row of `points` (scaled inputs) and
// their blending weights.
// [[Rcpp::export]]
Rcpp::List tpx_local_assign_cpp(SEXP centres, SEXP points, SEXP w, SEXP blend) {
  const glue::MatrixArg Ca(centres, "centres");
  const glue::MatrixArg Pa(points, "points");
  const glue::VectorArg wa(w, "w");
  const int K = glue::integer_arg(blend, "blend", 1, INT_MAX);
  const tpx::Checkpoint checkpoint = glue::interrupt_checkpoint();
  return glue::call_core([&] {
    check_weights(Pa.mat(), wa.vec());
    const tpx::local::BlockAssignment a = tpx::local::assign_blocks(
        Ca.mat(), tpx::weighted_inputs(Pa.mat(), wa.vec()), K, checkpoint);
    Rcpp::IntegerMatrix block(a.block.n_rows, a.block.n_cols);
    for (arma::uword k = 0; k < a.block.n_elem; ++k) block[k] = static_cast<int>(a.block[k]) + 1;
    return Rcpp::List::create(Rcpp::Named("block") = block,
                              Rcpp::Named("weight") = Rcpp::wrap(a.weight));
  });
}

// Each point's blend of its blocks' values: `block` and `weight` as
// tpx_local_assign_cpp() gives them, `values` the values of the blocks
// `used` (1-based), each at its slots in their order in `block`; with
// `precision`, standard deviations blended by their precisions.
// [[Rcpp::export]]
Rcpp::NumericVector tpx_local_blend_cpp(SEXP block, SEXP weight, SEXP used, SEXP values,
                                        SEXP precision) {
  const glue::MatrixArg Wa(weight, "weight");
  const bool by_precision = glue::flag_arg(precision, "precision");
  return glue::call_core([&] {
    const Rcpp::IntegerMatrix bm(block);
    const Rcpp::IntegerVector which(used);
    const Rcpp::List vl = glue::list_arg(values, "values");
    tpx::local::BlockAssignment a;
    a.weight = Wa.mat();
    if (static_cast<arma::uword>(bm.nrow()) != a.weight.n_rows ||
        static_cast<arma::uword>(bm.ncol()) != a.weight.n_cols) {
      throw tpx::ArgumentError("block and weight must have the same shape");
    }
    if (which.size() != vl.size()) throw tpx::ArgumentError("one value vector per used block needed");
    int B = 0;
    for (const int b : bm) B = std::max(B, b);
    for (const int b : which) B = std::max(B, b);
    a.block.set_size(a.weight.n_rows, a.weight.n_cols);
    for (R_xlen_t k = 0; k < bm.size(); ++k) {
      if (bm[k] < 1) throw tpx::ArgumentError("block holds a block number out of range");
      a.block[static_cast<arma::uword>(k)] = static_cast<arma::uword>(bm[k] - 1);
    }
    std::vector<std::vector<double>> held(static_cast<std::size_t>(which.size()));
    std::vector<const std::vector<double>*> at(static_cast<std::size_t>(B), nullptr);
    for (R_xlen_t j = 0; j < which.size(); ++j) {
      if (which[j] < 1 || at[static_cast<std::size_t>(which[j] - 1)] != nullptr) {
        throw tpx::ArgumentError("used must hold distinct block numbers");
      }
      const Rcpp::NumericVector v(static_cast<SEXP>(vl[j]));
      held[static_cast<std::size_t>(j)].assign(v.begin(), v.end());
      at[static_cast<std::size_t>(which[j] - 1)] = &held[static_cast<std::size_t>(j)];
    }
    const arma::vec out = tpx::local::blend_values(
        a, at, by_precision ? tpx::local::SdBlend::precision : tpx::local::SdBlend::weighted);
    return Rcpp::NumericVector(out.begin(), out.end());
  });
}

// Solves the blocks `members` (1-based training rows), each dealt into
// `parts` interleaved parts, and evaluates each at its `clients`: rows of X
// when `points` is NULL (members then get their leave-out values), rows of
// `points` otherwise. Returns, per block, the clients' means and standard
// deviations, and whether each block fell back to other hyperparameters
// (see solve_block_fallback()). `progress`: NULL or an R function(blocks
// done). With `keep`, also each block's kept v and d (in members' order),
// its parts and the length scale and nugget it was solved at, from which
// tpx_local_kept_cpp() predicts without solving again.
// [[Rcpp::export]]
Rcpp::List tpx_local_blocks_cpp(SEXP X, SEXP y, SEXP w, SEXP theta, SEXP nugget, SEXP q,
                                SEXP members, SEXP clients, SEXP points, SEXP parts,
                                SEXP threads, SEXP progress, SEXP keep = R_NilValue,
                                SEXP sd_near = R_NilValue) {
  const glue::MatrixArg Xa(X, "X");
  const glue::VectorArg ya(y, "y");
  const glue::VectorArg wa(w, "w");
  const bool training = Rf_isNull(points);
  const glue::MatrixArg Pa(training ? X : points, "points");
  const tpx::local::LocalModel model = local_model(wa, theta, nugget, q, sd_near);
  const int nt = glue::integer_arg(threads, "threads", 1, 1024);
  const arma::uword K = static_cast<arma::uword>(glue::integer_arg(parts, "parts", 1, 64));
  // 0: nothing kept, 1: each block's v and d, 2: also its parts' factors
  const int keeping = Rf_isNull(keep) ? 0 : glue::integer_arg(keep, "keep", 0, 2);
  glue::RowsReporter reporter(progress);
  const tpx::Checkpoint interrupt = glue::interrupt_checkpoint();
  const tpx::linalg::Options options = glue::linalg_options();
  std::vector<arma::uvec> rows, targets;
  std::vector<Rcpp::NumericVector> mu, sd;
  std::vector<double*> mu_at, sd_at;
  Rcpp::List out;
  try {
    out = glue::call_core([&] {
      const arma::mat& Xm = Xa.mat();
      check_weights(Xm, wa.vec());
      if (ya.vec().n_elem != Xm.n_rows) throw tpx::ArgumentError("y must have one value per row of X");
      if (Pa.mat().n_cols != Xm.n_cols) throw tpx::ArgumentError("points must have the columns of X");
      rows = index_list(members, "members", Xm.n_rows);
      targets = index_list(clients, "clients", Pa.mat().n_rows);
      if (rows.size() != targets.size()) throw tpx::ArgumentError("one client list per block needed");
      for (const arma::uvec& r : rows) {
        for (arma::uword k = 1; k < r.n_elem; ++k) {
          if (r[k] <= r[k - 1]) throw tpx::ArgumentError("members must be increasing row numbers");
        }
      }
      for (const arma::uvec& t : targets) {
        mu.emplace_back(t.n_elem);
        sd.emplace_back(t.n_elem);
        mu_at.push_back(mu.back().begin());
        sd_at.push_back(sd.back().begin());
      }
      const arma::mat Pw = tpx::weighted_inputs(Pa.mat(), wa.vec());
      // parts from the unweighted inputs, where ties are decided
      const std::vector<arma::uword> part_x = tpx::local::row_parts(Xm, K);
      const std::vector<arma::uword> part_p =
          training ? part_x : tpx::local::row_parts(Pa.mat(), K);
      // one entry per block, each written by its own thread
      std::vector<int> fell_back(rows.size(), 0);
      std::vector<tpx::local::BlockWorkspace> ws(static_cast<std::size_t>(nt),
                                                 tpx::local::BlockWorkspace(options));
      std::vector<tpx::local::BlockMeans> kept(keeping ? rows.size() : 0);
      for (tpx::local::BlockMeans& k : kept) k.factors = keeping == 2;
      const std::function<void(std::size_t)> report = [&](std::size_t done) {
        tpx::reach(interrupt);
        if (reporter.active()) reporter(static_cast<double>(done));
      };
      tpx::local::for_each_block(
          rows.size(), nt,
          [&](std::size_t b, int slot) {
            fell_back[b] = tpx::local::solve_block_fallback(
                Xm, ya.vec(), Pw, training, model, rows[b], targets[b], K, part_x, part_p,
                ws[static_cast<std::size_t>(slot)], mu_at[b], sd_at[b],
                keeping ? &kept[b] : nullptr);
          },
          report);
      Rcpp::List res = Rcpp::List::create(
          Rcpp::Named("mu") = Rcpp::List(mu.begin(), mu.end()),
          Rcpp::Named("sd") = Rcpp::List(sd.begin(), sd.end()),
          Rcpp::Named("fallback") = Rcpp::LogicalVector(fell_back.begin(), fell_back.end()));
      if (keeping) {
        Rcpp::List v(kept.size()), d(kept.size());
        Rcpp::IntegerVector dealt(kept.size());
        Rcpp::NumericVector theta_b(kept.size()), nugget_b(kept.size());
        for (std::size_t b = 0; b < kept.size(); ++b) {
          v[b] = Rcpp::NumericVector(kept[b].v.begin(), kept[b].v.end());
          d[b] = Rcpp::NumericVector(kept[b].d.begin(), kept[b].d.end());
          dealt[b] = static_cast<int>(kept[b].parts);
          theta_b[b] = kept[b].theta;
          nugget_b[b] = kept[b].nugget;
        }
        res["v"] = v;
        res["d"] = d;
        res["dealt"] = dealt;
        res["theta"] = theta_b;
        res["nugget"] = nugget_b;
        if (keeping == 2) {
          Rcpp::XPtr<tpx::local::KeptFactors> factors(new tpx::local::KeptFactors(), true);
          factors->blocks.resize(kept.size());
          for (std::size_t b = 0; b < kept.size(); ++b) factors->blocks[b] = std::move(kept[b].u);
          res["factors"] = factors;
        }
      }
      return res;
    });
  } catch (const Rcpp::internal::InterruptedException&) {
    if (!reporter.error().empty()) Rcpp::stop("progress function failed: " + reporter.error());
    throw;
  }
  return out;
}

// Means of the blocks `members` at their `clients` (rows of `points`, scaled
// inputs) from what their solves kept: `v` and `d` per block in members'
// order and `dealt`, each block's number of parts; no factorisation. With
// `sds`, also the standard deviations, from `factors` (the fit's kept
// factors, block b of the lists being the fit's block used[b]) or, when it is
// NULL, from the parts they need factorised again. block_theta and
// block_nugget: each block's length scale and nugget (NULL: the fit's).
// [[Rcpp::export]]
Rcpp::List tpx_local_kept_cpp(SEXP X, SEXP w, SEXP theta, SEXP nugget, SEXP q,
                              SEXP members, SEXP v, SEXP d, SEXP dealt, SEXP used, SEXP clients,
                              SEXP points, SEXP parts, SEXP threads, SEXP factors, SEXP sds,
                              SEXP block_theta, SEXP block_nugget, SEXP sd_near = R_NilValue) {
  const glue::MatrixArg Xa(X, "X");
  const bool want_sd = glue::flag_arg(sds, "sds");
  const glue::VectorArg wa(w, "w");
  const glue::MatrixArg Pa(points, "points");
  const tpx::local::LocalModel model = local_model(wa, theta, nugget, q, sd_near);
  const int nt = glue::integer_arg(threads, "threads", 1, 1024);
  const int K = glue::integer_arg(parts, "parts", 1, 64);
  const tpx::Checkpoint interrupt = glue::interrupt_checkpoint();
  const tpx::linalg::Options options = glue::linalg_options();
  const tpx::local::KeptFactors* kept_factors = nullptr;
  if (!Rf_isNull(factors)) {
    if (TYPEOF(factors) != EXTPTRSXP || R_ExternalPtrAddr(factors) == nullptr) {
      Rcpp::stop("factors must be the fit's kept factors");
    }
    kept_factors = static_cast<const tpx::local::KeptFactors*>(R_ExternalPtrAddr(factors));
  }
  return glue::call_core([&] {
    const arma::mat& Xm = Xa.mat();
    check_weights(Xm, wa.vec());
    if (Pa.mat().n_cols != Xm.n_cols) throw tpx::ArgumentError("points must have the columns of X");
    const std::vector<arma::uvec> rows = index_list(members, "members", Xm.n_rows);
    const std::vector<arma::uvec> targets = index_list(clients, "clients", Pa.mat().n_rows);
    const Rcpp::List vl = glue::list_arg(v, "v"), dl = glue::list_arg(d, "d");
    const Rcpp::IntegerVector parts_of(dealt), which(used);
    if (targets.size() != rows.size() || static_cast<std::size_t>(vl.size()) != rows.size() ||
        static_cast<std::size_t>(dl.size()) != rows.size() ||
        static_cast<std::size_t>(parts_of.size()) != rows.size() ||
        static_cast<std::size_t>(which.size()) != rows.size()) {
      throw tpx::ArgumentError("one client list, v, d, part count and block number per block needed");
    }
    std::vector<tpx::local::BlockMeans> kept(rows.size());
    const std::vector<tpx::local::LocalModel> models =
        block_models(model, rows.size(), block_theta, block_nugget);
    std::vector<const std::vector<arma::mat>*> block_factors(rows.size(), nullptr);
    std::vector<Rcpp::NumericVector> mu, sd;
    std::vector<double*> mu_at, sd_at;
    for (std::size_t b = 0; b < rows.size(); ++b) {
      const Rcpp::NumericVector vb(static_cast<SEXP>(vl[b])), db(static_cast<SEXP>(dl[b]));
      kept[b].v = arma::vec(vb.begin(), vb.size());
      kept[b].d = arma::vec(db.begin(), db.size());
      if (parts_of[b] < 1 || parts_of[b] > K) throw tpx::ArgumentError("dealt must be from 1 to parts");
      kept[b].parts = static_cast<arma::uword>(parts_of[b]);
      if (kept_factors != nullptr) {
        if (which[b] < 1 || static_cast<std::size_t>(which[b]) > kept_factors->blocks.size()) {
          throw tpx::ArgumentError("used holds a block the kept factors do not have");
        }
        block_factors[b] = &kept_factors->blocks[static_cast<std::size_t>(which[b] - 1)];
      }
      mu.emplace_back(targets[b].n_elem);
      mu_at.push_back(mu.back().begin());
      sd.emplace_back(want_sd ? targets[b].n_elem : 0);
      sd_at.push_back(want_sd ? sd.back().begin() : nullptr);
    }
    const arma::mat Pw = tpx::weighted_inputs(Pa.mat(), wa.vec());
    const std::vector<arma::uword> part_x = tpx::local::row_parts(Xm, static_cast<arma::uword>(K));
    const std::vector<arma::uword> part_p =
        want_sd ? tpx::local::row_parts(Pa.mat(), static_cast<arma::uword>(K))
                : std::vector<arma::uword>();
    std::vector<tpx::local::BlockWorkspace> ws(static_cast<std::size_t>(nt),
                                               tpx::local::BlockWorkspace(options));
    tpx::local::for_each_block(
        rows.size(), nt,
        [&](std::size_t b, int slot) {
          tpx::local::block_kept(Xm, Pw, models[b], rows[b], kept[b], block_factors[b], part_x,
                                 part_p, targets[b], ws[static_cast<std::size_t>(slot)], mu_at[b],
                                 sd_at[b]);
        },
        [&](std::size_t) { tpx::reach(interrupt); });
    Rcpp::List res = Rcpp::List::create(Rcpp::Named("mu") = Rcpp::List(mu.begin(), mu.end()));
    if (want_sd) res["sd"] = Rcpp::List(sd.begin(), sd.end());
    return res;
  });
}

// Jackknife+ ends at the rows of `points` (scaled inputs, all finite) of a
// local fit: blocks `members` (the ones serving the points) with their
// `clients` (1-based rows of points) and those slots' blending weights,
// normalised per point; the fit's scores; each point's blended mean and
// standard deviation; the blocks' own length scales and nuggets (NULL: the
// fit's); whether the blocks' sds blend by their precisions. Returns the
// lower and upper ends, NaN where a point has none.
// [[Rcpp::export]]
Rcpp::List tpx_local_jackknife_cpp(SEXP X, SEXP y, SEXP w, SEXP theta, SEXP nugget, SEXP q,
                                   SEXP members, SEXP clients, SEXP weights, SEXP points,
                                   SEXP parts, SEXP threads, SEXP scores, SEXP mean, SEXP sd,
                                   SEXP alpha, SEXP block_theta, SEXP block_nugget,
                                   SEXP precision, SEXP sd_near = R_NilValue) {
  const glue::MatrixArg Xa(X, "X");
  const glue::VectorArg ya(y, "y");
  const glue::VectorArg wa(w, "w");
  const glue::MatrixArg Pa(points, "points");
  const glue::VectorArg sa(scores, "scores");
  const glue::VectorArg ma(mean, "mean");
  const glue::VectorArg da(sd, "sd");
  const tpx::local::LocalModel model = local_model(wa, theta, nugget, q, sd_near);
  const int nt = glue::integer_arg(threads, "threads", 1, 1024);
  const int K = glue::integer_arg(parts, "parts", 1, 64);
  const double a = glue::number_arg(alpha, "alpha");
  const bool by_precision = glue::flag_arg(precision, "precision");
  const tpx::Checkpoint interrupt = glue::interrupt_checkpoint();
  const tpx::linalg::Options options = glue::linalg_options();
  return glue::call_core([&] {
    const arma::mat& Xm = Xa.mat();
    const arma::uword n = Xm.n_rows, np = Pa.mat().n_rows;
    check_weights(Xm, wa.vec());
    if (!(a > 0.0 && a < 1.0)) throw tpx::ArgumentError("alpha must be in (0, 1)");
    if (n < 2) throw tpx::ArgumentError("intervals need at least two training rows");
    if (ya.vec().n_elem != n || sa.vec().n_elem != n) {
      throw tpx::ArgumentError("y and scores must have one value per row of X");
    }
    if (Pa.mat().n_cols != Xm.n_cols) throw tpx::ArgumentError("points must have the columns of X");
    if (ma.vec().n_elem != np || da.vec().n_elem != np) {
      throw tpx::ArgumentError("mean and sd must have one value per point");
    }
    const std::vector<arma::uvec> rows = index_list(members, "members", n);
    const std::vector<arma::uvec> targets = index_list(clients, "clients", np);
    const Rcpp::List wl = glue::list_arg(weights, "weights");
    if (targets.size() != rows.size() || static_cast<std::size_t>(wl.size()) != rows.size()) {
      throw tpx::ArgumentError("one client list and weight vector per block needed");
    }
    std::vector<const double*> slot_weights;
    for (std::size_t b = 0; b < rows.size(); ++b) {
      SEXP e = wl[b];
      if (TYPEOF(e) != REALSXP || static_cast<arma::uword>(Rf_xlength(e)) != targets[b].n_elem) {
        throw tpx::ArgumentError("weights must hold one number per client");
      }
      slot_weights.push_back(REAL(e));
    }
    const std::vector<tpx::local::LocalModel> models =
        block_models(model, rows.size(), block_theta, block_nugget);
    const arma::mat Pw = tpx::weighted_inputs(Pa.mat(), wa.vec());
    const std::vector<arma::uword> part_x = tpx::local::row_parts(Xm, static_cast<arma::uword>(K));
    const std::vector<arma::uword> part_p = tpx::local::row_parts(Pa.mat(), static_cast<arma::uword>(K));
    std::vector<tpx::local::BlockWorkspace> ws(static_cast<std::size_t>(nt),
                                               tpx::local::BlockWorkspace(options));
    std::vector<tpx::local::PartCandidates> pcs(static_cast<std::size_t>(nt));
    std::vector<tpx::local::BlockShifts> shifts(rows.size());
    tpx::local::for_each_block(
        rows.size(), nt,
        [&](std::size_t b, int slot) {
          const std::size_t s = static_cast<std::size_t>(slot);
          tpx::local::block_shifts(Xm, ya.vec(), Pw, models[b], rows[b], targets[b],
                                   slot_weights[b], static_cast<arma::uword>(K), part_x,
                                   part_p, ws[s], pcs[s], shifts[b], by_precision);
        },
        [&](std::size_t) { tpx::reach(interrupt); });
    // each point's slots
    std::vector<std::vector<tpx::local::PointSlot>> slots(np);
    for (std::size_t b = 0; b < rows.size(); ++b) {
      for (arma::uword c = 0; c < targets[b].n_elem; ++c) slots[targets[b][c]].push_back({b, c});
    }
    const arma::vec& sc = sa.vec();
    std::vector<double> sorted(sc.begin(), sc.end());
    std::sort(sorted.begin(), sorted.end(), tpx::local::detail::nan_last);
    const std::uint64_t k = tpx::conformal_rank(static_cast<std::uint32_t>(n), a);
    Rcpp::NumericVector lower(np), upper(np);
    double* lo = lower.begin();
    double* hi = upper.begin();
    std::vector<tpx::local::PointScratch> scratch(static_cast<std::size_t>(nt),
                                                  tpx::local::PointScratch(n));
    constexpr arma::uword chunk = 256;
    for (arma::uword first = 0; first < np; first += chunk) {
      tpx::reach(interrupt);
      const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(std::min(chunk, np - first));
      tpx::parallel::for_items(count, 1, nt, nt > 1, [&](std::ptrdiff_t i, int slot) {
        const arma::uword p = first + static_cast<arma::uword>(i);
        const auto ends = tpx::local::point_ends(ma.vec()[p], da.vec()[p], sc, sorted, rows, shifts,
                                                 slots[p], k, scratch[static_cast<std::size_t>(slot)],
                                                 by_precision);
        lo[p] = ends.first;
        hi[p] = ends.second;
      });
    }
    return Rcpp::List::create(Rcpp::Named("lower") = lower, Rcpp::Named("upper") = upper);
  });
}

// Bytes of a fit's kept factors, or -1 when there are none in this session
// (a fit read back from a file keeps a null pointer).
// [[Rcpp::export]]
double tpx_local_factor_bytes_cpp(SEXP factors) {
  if (TYPEOF(factors) != EXTPTRSXP || R_ExternalPtrAddr(factors) == nullptr) return -1.0;
  return static_cast<const tpx::local::KeptFactors*>(R_ExternalPtrAddr(factors))->bytes();
}

// The k nearest training rows (1-based) of each row of `points` under the
// weights, for neighbourhood designs; with `exclude_self`, points are the
// rows of X and a row is not its own neighbour.
// [[Rcpp::export]]
Rcpp::IntegerMatrix tpx_local_knn_cpp(SEXP X, SEXP w, SEXP points, SEXP k, SEXP exclude_self) {
  const glue::MatrixArg Xa(X, "X");
  const glue::VectorArg wa(w, "w");
  const glue::MatrixArg Pa(points, "points");
  const int kk = glue::integer_arg(k, "k", 1, INT_MAX);
  const bool self = glue::flag_arg(exclude_self, "exclude_self");
  return glue::call_core([&] {
    check_weights(Xa.mat(), wa.vec());
    const arma::mat Xw = tpx::weighted_inputs(Xa.mat(), wa.vec());
    const arma::mat Pw = tpx::weighted_inputs(Pa.mat(), wa.vec());
    const std::vector<double> data = tpx::row_major(Xw);
    const tpx::KDTree tree(data, Xw.n_rows, Xw.n_cols, 32);
    const arma::uword kq = std::min<arma::uword>(kk, Xw.n_rows - (self ? 1 : 0));
    Rcpp::IntegerMatrix out(Pw.n_rows, kq);
    std::vector<double> x(Pw.n_cols);
    tpx::KDTree::Query buf;
    for (arma::uword i = 0; i < Pw.n_rows; ++i) {
      for (arma::uword j = 0; j < Pw.n_cols; ++j) x[j] = Pw(i, j);
      const tpx::KDTree::QueryResult& r = tree.knn_query(x.data(), kq, self, i, buf);
      for (arma::uword s = 0; s < kq; ++s) out(i, s) = static_cast<int>(r.index[s]) + 1;
    }
    return out;
  });
}

// Squared distance, under the weights, from each row of `points` to its
// nearest row of X.
// [[Rcpp::export]]
Rcpp::NumericVector tpx_nearest_dist2_cpp(SEXP X, SEXP w, SEXP points) {
  const glue::MatrixArg Xa(X, "X");
  const glue::VectorArg wa(w, "w");
  const glue::MatrixArg Pa(points, "points");
  return glue::call_core([&] {
    check_weights(Xa.mat(), wa.vec());
    if (Pa.mat().n_cols != Xa.mat().n_cols) throw tpx::ArgumentError("points must have the columns of X");
    const arma::vec d = tpx::nearest_dist2(tpx::weighted_inputs(Xa.mat(), wa.vec()),
                                           tpx::weighted_inputs(Pa.mat(), wa.vec()));
    return Rcpp::NumericVector(d.begin(), d.end());
  });
}

// Estimated peak bytes of a local fit; with `check`, a fit that needs more
// than the process may still use is refused.
// [[Rcpp::export]]
double tpx_local_memory_cpp(double n, int p, int core, int size, int blend, int threads,
                            bool check) {
  return glue::call_core([&] {
    const double need = tpx::local_fit_peak_bytes(static_cast<arma::uword>(n), p, core, size,
                                                  blend, threads);
    if (check) tpx::check_local_fit_memory(need, static_cast<arma::uword>(n), glue::available_memory());
    return need;
  });
}

// The part (1-based) of each row of X when blocks are dealt into `parts`.
// [[Rcpp::export]]
Rcpp::IntegerVector tpx_local_parts_cpp(SEXP X, SEXP parts) {
  const glue::MatrixArg Xa(X, "X");
  const int K = glue::integer_arg(parts, "parts", 1, 64);
  return glue::call_core([&] {
    const std::vector<arma::uword> part = tpx::local::row_parts(Xa.mat(), K);
    Rcpp::IntegerVector out(part.size());
    for (std::size_t i = 0; i < part.size(); ++i) out[i] = static_cast<int>(part[i]) + 1;
    return out;
  });
}

// The k rows of X (1-based) nearest the centre of each block of `blocks`
// (1-based rows) under the weights, nearest first.
// [[Rcpp::export]]
Rcpp::List tpx_local_nearest_cpp(SEXP X, SEXP w, SEXP blocks, SEXP k) {
  const glue::MatrixArg Xa(X, "X");
  const glue::VectorArg wa(w, "w");
  const int kk = glue::integer_arg(k, "k", 1, INT_MAX);
  return glue::call_core([&] {
    check_weights(Xa.mat(), wa.vec());
    const std::vector<arma::uvec> rows = index_list(blocks, "blocks", Xa.mat().n_rows);
    const std::vector<arma::uvec> near =
        tpx::local::nearest_to_blocks(Xa.mat(), wa.vec(), rows, static_cast<arma::uword>(kk));
    Rcpp::List out(near.size());
    for (std::size_t b = 0; b < near.size(); ++b) {
      Rcpp::IntegerVector r(near[b].n_elem);
      for (arma::uword j = 0; j < near[b].n_elem; ++j) r[j] = static_cast<int>(near[b][j]) + 1;
      out[b] = r;
    }
    return out;
  });
}

// Bytes of memory this process may still use (what the fits' refusals go by).
// [[Rcpp::export]]
double tpx_available_memory_cpp() {
  return glue::available_memory();
}
