// The leave-one-out RMSE of the TPX model at given hyperparameters, from C++
// alone: the core needs Armadillo and Eigen (and std::thread for threads), no R.
#include <cmath>
#include <cstdio>

#include <tpx/tpx.hpp>

double loo_rmse(const arma::mat& X, const arma::vec& y, double theta, double nugget) {
  const arma::vec w(X.n_cols, arma::fill::value(1.0 / X.n_cols));  // equal input weights
  const double q = 1.5;                                              // kernel shape
  tpx::linalg::Options linalg;  // Eigen's dense algebra on one thread
  const tpx::ModelStatistics s =
      tpx::compute_model_statistics(X, y, q, {theta, nugget, w}, linalg);
  return std::sqrt(s.loo_mse);
}

int main() {
  arma::mat X(50, 2);
  for (arma::uword i = 0; i < X.n_rows; ++i) {
    X(i, 0) = i / 49.0;
    X(i, 1) = std::cos(3.0 * i);
  }
  const arma::vec y = arma::sin(6.0 * X.col(0)) + 0.5 * X.col(1);
  const double rmse = loo_rmse(X, y, 0.5, 1e-3);
  std::printf("readme example: leave-one-out RMSE %.4f\n", rmse);
  return std::isfinite(rmse) && rmse < 0.5 ? 0 : 1;
}
