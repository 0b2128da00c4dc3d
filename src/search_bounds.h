// Defaults and search intervals of the hyperparameters.
#ifndef TPX_SEARCH_BOUNDS_H
#define TPX_SEARCH_BOUNDS_H

#include <vector>

namespace tpx {

// Natural-log scale of the length scale.
struct LogThetaBounds {
  double start;
  double lower;
  double upper;
};

double resolve_q(int p, bool noise, double q);

LogThetaBounds logtheta_bounds(bool theta_fit, bool theta_given, double theta,
                               double knn_scale, double range_scale, int p,
                               bool noise, bool bounds_given, double lower,
                               double upper);

std::vector<double> midpoint_grid(double a, double b, int count);

}  // namespace tpx

#endif
