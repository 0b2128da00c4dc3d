#include <RcppArmadillo.h>

// [[Rcpp::export]]
Rcpp::List tpx_predict_cpp(Rcpp::List fit, const arma::mat& newdata, double alpha,
                           int interval_type, double score_quantile) {
  Rcpp::stop("prediction is not implemented yet");
}
