// The search vector [log theta, log nugget (only when searched), p logits]:
// the one place that encodes and decodes it.
#ifndef TPX_SEARCH_PARAMETERS_HPP
#define TPX_SEARCH_PARAMETERS_HPP

#include "../third_party.hpp"
#include <cmath>

#include "../errors.hpp"
#include "../finite.hpp"
#include "../model/hyperparameters.hpp"

namespace tpx {

// Weights from logits: exp(u - max u), normalised to sum 1.
inline arma::vec softmax_weights(const arma::vec& u) {
  const double m = u.max();
  arma::vec e(u.n_elem);
  double s = 0.0;
  for (arma::uword i = 0; i < u.n_elem; ++i) {
    e[i] = std::exp(u[i] - m);
    s += e[i];
  }
  if (!is_positive_finite(s)) {
    throw NumericalError("softmax normalization failed");
  }
  return e / s;
}

struct ParameterLayout {
  int p;                 // number of input columns
  bool estimate_nugget;  // whether the log nugget is part of the vector
  double fixed_nugget;   // the nugget when it is not
  // Columns that share one weight (the 0/1 columns of a factor): column j
  // takes logit group[j], numbered from 0 with none left out; empty: one
  // logit per column.
  arma::uvec group = arma::uvec();

  arma::uword logits() const {
    return group.n_elem ? group.max() + 1 : static_cast<arma::uword>(p);
  }
  arma::uword logit_offset() const { return estimate_nugget ? 2 : 1; }
  arma::uword size() const { return logit_offset() + logits(); }

  // One logit per column from one per group.
  arma::vec column_logits(const arma::vec& u) const {
    if (!group.n_elem) return u;
    arma::vec out(group.n_elem);
    for (arma::uword j = 0; j < group.n_elem; ++j) out[j] = u[group[j]];
    return out;
  }

  Hyperparameters decode(const double* x) const {
    const arma::vec logits_(x + logit_offset(), logits());
    return Hyperparameters{std::exp(x[0]), estimate_nugget ? std::exp(x[1]) : fixed_nugget,
                           softmax_weights(column_logits(logits_))};
  }

  // lognugget is ignored when the nugget is not searched.
  arma::vec encode(double logtheta, double lognugget, const arma::vec& logits) const {
    arma::vec x(size());
    x[0] = logtheta;
    if (estimate_nugget) x[1] = lognugget;
    for (arma::uword j = 0; j < logits.n_elem; ++j) x[logit_offset() + j] = logits[j];
    return x;
  }
};

}  // namespace tpx

#endif
