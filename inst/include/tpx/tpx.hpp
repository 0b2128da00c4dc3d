// The TPX numerical library: kernel regression tuned by closed-form
// leave-one-out error, with conformal prediction intervals. Header-only;
// needs the C++ standard library, Armadillo and Eigen (and std::thread for
// threads) and, for fitting, a Minimiser. Its parts, in the order they
// include each other:
//
//   parallel/ the thread pool, its interrupt watch and back-off (parallel.hpp)
//   linalg/   the dense algebra, on Eigen or on LAPACK
//   model/    geometry (distances, k-d tree), kernel and its columns at new
//             points, leave-one-out statistics, prediction cache
//   search/   parameter vector, bounds and grids, main objective, search driver
//   initial/  neighbours, data scales, initial objective and estimate
//   predict/  prediction driver and the interval types
//   local/    the local model for many rows: blocks, each an exact system
//   fit.hpp   fitting: checks, defaults, the searches, the final statistics
//
// README.md beside this header gives the layers' rules and an example.
#ifndef TPX_TPX_HPP
#define TPX_TPX_HPP

#include "errors.hpp"
#include "checkpoint.hpp"
#include "checks.hpp"
#include "finite.hpp"
#include "model/geometry.hpp"
#include "model/kernel.hpp"
#include "model/kernel_column.hpp"
#include "model/groups.hpp"
#include "model/replicates.hpp"
#include "model/statistics.hpp"
#include "model/loo.hpp"
#include "model/prediction_cache.hpp"
#include "search/parameters.hpp"
#include "search/bounds.hpp"
#include "search/minimiser.hpp"
#include "search/objective.hpp"
#include "search/search.hpp"
#include "initial/neighbours.hpp"
#include "initial/neighbour_scale.hpp"
#include "initial/objective.hpp"
#include "initial/lengthscale.hpp"
#include "predict/intervals.hpp"
#include "predict/predict.hpp"
#include "predict/near_scale.hpp"
#include "local/local.hpp"
#include "fit.hpp"

#endif
