#' Settings of the hyperparameter search
#'
#' A fit chooses its length scale, nugget and input weights in three stages:
#' a short gradient-based search of a nearest-neighbour error that seeds the
#' input weights, a coarse grid over the length scale and the nugget, and a
#' BOBYQA search of all of them together that minimises the leave-one-out
#' error. `tpx_control()` sets the limits of the last two; the defaults are
#' the values the fit has always used. The fit keeps them in its element
#' `control`, and [print.tpx()] and [summary.tpx()] say when the search
#' reached its cap while still improving, that is when raising `maxeval`
#' would change the fit.
#'
#' @param maxeval Evaluation cap of the main (BOBYQA) search. Each
#'   evaluation factorises the n x n kernel matrix, so it bounds the time of
#'   a fit.
#' @param xtol_rel Relative tolerance on the parameters at which the main
#'   search stops.
#' @param grid_joint Grid points per axis when the length scale and the
#'   nugget are both searched (the grid has `grid_joint^2` points).
#' @param grid_single Grid points when only one of them is searched. Both
#'   grids are limited to 1000 points per axis: every point costs a full
#'   evaluation.
#' @param subsample `NULL` (the default) or a number of rows m: a cheaper
#'   search for large data. The grid and the main search run on m rows drawn
#'   at random (under a fixed seed, tied rows together), where an evaluation
#'   costs about (m/n)^3 of one on all n rows; a search on all rows then
#'   starts from their result and stops after `refine` evaluations. With
#'   cross-fitted scores, each half's search gets `refine` evaluations too.
#'   The accuracy this costs is measured in the package's benchmark (see the
#'   README); with no more rows than m the option does nothing, also for
#'   the cross-fitted halves.
#' @param refine Evaluation cap of the search on all rows after a subsample
#'   search.
#' @return A list of class `"tpx_control"` with these elements.
#' @seealso [tpx()]
#' @examples
#' tpx_control()
#' fit <- tpx(mpg ~ wt + hp, data = mtcars, control = tpx_control(maxeval = 100))
#' fit$control$maxeval
#' @export
tpx_control <- function(maxeval = 100L, xtol_rel = 1e-4, grid_joint = 5L,
                        grid_single = 10L, subsample = NULL, refine = 25L) {
  check_count(maxeval, "maxeval")
  check_count(grid_joint, "grid_joint")
  check_count(grid_single, "grid_single")
  # each grid point is a full evaluation: 1000^2 of them is already a million
  if (grid_joint > grid_limit || grid_single > grid_limit) {
    stop(sprintf(paste0("'grid_joint' and 'grid_single' may be at most %d: every grid point ",
                        "costs a full evaluation (a joint grid of %d x %d is already a million)"),
                 grid_limit, grid_limit, grid_limit), call. = FALSE)
  }
  check_tolerance(xtol_rel, "xtol_rel")
  if (!is.null(subsample)) {
    check_count(subsample, "subsample")
    if (subsample < 20) stop("'subsample' must be at least 20 rows", call. = FALSE)
    subsample <- as.integer(subsample)
  }
  check_count(refine, "refine")
  structure(list(maxeval = as.integer(maxeval), xtol_rel = xtol_rel,
                 grid_joint = as.integer(grid_joint),
                 grid_single = as.integer(grid_single),
                 subsample = subsample, refine = as.integer(refine)),
            class = "tpx_control")
}

#' @export
print.tpx_control <- function(x, ...) {
  cat("TPX search settings\n")
  cat(sprintf("  main search: at most %d evaluations, xtol_rel = %g\n", x$maxeval, x$xtol_rel))
  cat(sprintf("  grid: %d x %d (length scale and nugget), %d (one of them)\n",
              x$grid_joint, x$grid_joint, x$grid_single))
  if (!is.null(x$subsample)) {
    cat(sprintf("  searched on %d rows, then at most %d evaluations on all rows\n",
                x$subsample, x$refine))
  }
  invisible(x)
}

grid_limit <- 1000L

check_control <- function(control) {
  if (!inherits(control, "tpx_control")) {
    stop("'control' must come from tpx_control(), as in control = tpx_control(maxeval = 200)",
         call. = FALSE)
  }
}

check_count <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value) || value < 1 ||
      value != round(value) || value > .Machine$integer.max) {
    stop(sprintf("'%s' must be a positive whole number", name), call. = FALSE)
  }
}

check_tolerance <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value) || value <= 0 ||
      value >= 1) {
    stop(sprintf("'%s' must be a single number strictly between 0 and 1", name),
         call. = FALSE)
  }
}
