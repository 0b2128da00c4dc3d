#' Settings of the hyperparameter search
#'
#' A fit chooses its length scale, nugget and input weights in three stages:
#' a short gradient-based search of a nearest-neighbour error that seeds the
#' input weights, a coarse grid over the length scale and the nugget, and a
#' BOBYQA search of all of them together that minimises the leave-one-out
#' error. `tpx_control()` sets the limits of the last two, and whether they
#' run on all rows or on a subsample (by default on a subsample above 1,500
#' rows). The fit keeps them in its element `control`, and [print.tpx()] and
#' [summary.tpx()] say which search ran and when it reached its cap while
#' still improving, that is when raising `maxeval` would change the fit.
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
#' @param subsample A number of rows m for a cheaper search on large data,
#'   `Inf` for the full search at any size, or `NULL` (the default) for the
#'   rule: the full search up to 1,500 rows, above that a subsample of 1,000
#'   rows. With a subsample the grid and the main search run on m rows drawn
#'   at random (under a fixed seed, tied rows together), where an evaluation
#'   costs about (m/n)^3 of one on all n rows; a search on all rows then
#'   starts from their result and stops after `refine` evaluations. With
#'   cross-fitted scores each half is searched the same way: on m of its
#'   rows when it has more, then `refine` evaluations on the half. The
#'   accuracy this costs is measured by the scripts `bench/subsample.R` and
#'   `bench/large.R` of the package's sources (figures in `vignette("benchmarks")`); with
#'   no more rows than m the full search runs.
#' @param refine Evaluation cap of the search on all rows after a subsample
#'   search (0 keeps the subsample's hyperparameters), or `NULL` (the
#'   default): 10 up to 2,500 rows, then fewer as an evaluation's cost grows
#'   as n^3 (5 at 3,000 rows, 2 at 4,000), and from about 4,300 rows none: the
#'   fit's only evaluation on all rows is then its final one, at the
#'   subsample's hyperparameters. `print()` says which search ran.
#' @param model `"exact"`, `"local"` or `NULL` (the default) for the rule:
#'   the exact model up to 20,000 rows when its matrices fit in the memory
#'   available, the local model otherwise. The exact model solves one system
#'   of all n rows (time n^3, memory 8 n^2 bytes); the local model takes the
#'   hyperparameters of the search on a subsample (`subsample` rows, 1,000 by
#'   default), refined by a search on one block, and splits the rows into
#'   overlapping blocks of `block_size` rows, each an exact system, whose
#'   means and leave-out scores are blended over the `blend` nearest blocks
#'   (time n m^2, memory n m for blocks of m rows). See "Many rows" in
#'   [tpx()] for what it gives up against the exact model.
#' @param block_size Rows in each block of the local model, `NULL` for 1600.
#' @param blend Blocks blended at each point by the local model, `NULL` for 3.
#' @param parallel `TRUE` to share the local model's blocks among the workers
#'   of the future plan (`future::plan()`), one thread each unless a nested
#'   plan grants a worker more cores; the results are
#'   the same bits as without. The exact model ignores it.
#' @param interleave Parts each block of the local model is dealt into, or
#'   `NULL` (the default) to choose between 1 and 4 on held-out rows. With k
#'   parts a block holds k times `block_size` rows, dealt by a hash of their
#'   inputs into k systems of `block_size` rows (tied rows together); the
#'   mean at a point is the average of the k systems' means, which averages
#'   their noise down, and its standard deviation that of one system chosen
#'   by the same hash of the point. Averaging wins on noisy data (on the
#'   borehole function with noise at 10,000 rows it took the local model from
#'   1.33 to about 1.06 times the exact model's error); on noise-free data
#'   one denser system wins, and the choice falls on 1.
#' @param factor_memory GiB of factors that a fit keeps in this session for
#'   intervals, or `NULL` (the default) for an eighth of the memory
#'   available. An exact fit keeps the factor of its kernel matrix when it
#'   fits in it (see [predict.tpx()]). When all its blocks' factors fit in it, a local fit
#'   keeps them, and intervals and `se.fit` at new rows then solve nothing
#'   again; otherwise (and in a fit whose blocks ran on a future plan's
#'   workers, or one read back from a file) an interval factorises again, in
#'   each block that serves the point, the one part that gives its standard
#'   deviation. Means never do: a local fit keeps what they need (O(n)).
#'   `print()` says what was kept. 0 keeps none.
#' @param ... Nothing: a misspelt argument is an error that names the one
#'   meant.
#' @return A list of class `"tpx_control"` with these elements.
#' @seealso [tpx()]
#' @examples
#' tpx_control()
#' fit <- tpx(mpg ~ wt + hp, data = mtcars, control = tpx_control(maxeval = 100))
#' fit$control$maxeval
#' @export
tpx_control <- function(maxeval = 100L, xtol_rel = 1e-4, grid_joint = 5L,
                        grid_single = 10L, subsample = NULL, refine = NULL,
                        model = NULL, block_size = NULL, blend = NULL, parallel = FALSE,
                        interleave = NULL, factor_memory = NULL, ...) {
  check_dots(environment(), "tpx_control")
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
  if (identical(subsample, Inf)) {
    subsample <- Inf
  } else if (!is.null(subsample)) {
    check_count(subsample, "subsample")
    if (subsample < 20) stop("'subsample' must be at least 20 rows", call. = FALSE)
    subsample <- as.integer(subsample)
  }
  if (!is.null(refine)) {
    # 0 keeps the subsample's hyperparameters
    if (!checkmate::test_count(refine)) {
      stop("'refine' must be a whole number, 0 or more", call. = FALSE)
    }
    refine <- as.integer(refine)
  }
  local <- check_local_control(model, block_size, blend, parallel, interleave)
  if (!is.null(factor_memory) && !checkmate::test_number(factor_memory, lower = 0)) {
    stop("'factor_memory' must be NULL or a number of GiB, 0 or more", call. = FALSE)
  }
  local$factor_memory <- factor_memory
  structure(c(list(maxeval = as.integer(maxeval), xtol_rel = xtol_rel,
                   grid_joint = as.integer(grid_joint),
                   grid_single = as.integer(grid_single),
                   subsample = subsample, refine = refine), local),
            class = "tpx_control")
}

#' @export
print.tpx_control <- function(x, ...) {
  cat("TPX search settings\n")
  cat(sprintf("  main search: at most %d evaluations, xtol_rel = %g\n", x$maxeval, x$xtol_rel))
  cat(sprintf("  grid: %d x %d (length scale and nugget), %d (one of them)\n",
              x$grid_joint, x$grid_joint, x$grid_single))
  refine <- if (is.null(x$refine)) "a few" else sprintf("at most %d", x$refine)
  if (is.null(x$subsample)) {
    cat(sprintf(paste0("  above %d rows: searched on %d rows, then %s evaluations on ",
                       "all rows\n"), large_n_rows, large_n_subsample, refine))
  } else if (is.finite(x$subsample)) {
    cat(sprintf("  searched on %d rows, then %s evaluations on all rows\n",
                x$subsample, refine))
  } else {
    cat("  full search at any number of rows\n")
  }
  cat(local_control_line(x), sep = "\n")
  invisible(x)
}

grid_limit <- 1000L

# The control as tpx() uses it: a list edited by hand after tpx_control()
# (control$subsample <- 5) goes through tpx_control()'s own checks again.
check_control <- function(control) {
  if (!inherits(control, "tpx_control")) {
    stop("'control' must come from tpx_control(), as in control = tpx_control(maxeval = 200)",
         call. = FALSE)
  }
  known <- setdiff(names(formals(tpx_control)), "...")
  unknown <- setdiff(names(control), known)
  if (length(unknown) || length(control) && is.null(names(control))) {
    if (!length(unknown)) unknown <- "(unnamed)"
    stop(sprintf("'control' has unknown element(s) %s; set them with tpx_control(), whose arguments are %s",
                 paste0("'", unknown, "'", collapse = ", "), paste(known, collapse = ", ")),
         call. = FALSE)
  }
  do.call(tpx_control, unclass(control))
}

check_count <- function(value, name) {
  if (!checkmate::test_count(value, positive = TRUE)) {
    stop(sprintf("'%s' must be a positive whole number", name), call. = FALSE)
  }
}

check_tolerance <- function(value, name) {
  if (!is_open_unit(value)) {
    stop(sprintf("'%s' must be a single number strictly between 0 and 1", name),
         call. = FALSE)
  }
}

check_local_control <- function(model, block_size, blend, parallel, interleave = NULL) {
  if (!is.null(model) && !(is.character(model) && length(model) == 1L &&
                           model %in% c("exact", "local"))) {
    stop("'model' must be NULL, \"exact\" or \"local\"", call. = FALSE)
  }
  if (!is.null(block_size)) {
    check_count(block_size, "block_size")
    if (block_size < 10) stop("'block_size' must be at least 10 rows", call. = FALSE)
    block_size <- as.integer(block_size)
  }
  if (!is.null(blend)) {
    check_count(blend, "blend")
    blend <- as.integer(blend)
  }
  check_flag(parallel, "parallel")
  if (!is.null(interleave)) {
    check_count(interleave, "interleave")
    if (interleave < 1 || interleave > 64) {
      stop("'interleave' must be a whole number from 1 to 64", call. = FALSE)
    }
    interleave <- as.integer(interleave)
  }
  list(model = model, block_size = block_size, blend = blend, parallel = parallel,
       interleave = interleave)
}

local_control_line <- function(x) {
  model <- x[["model", exact = TRUE]]
  size <- x[["block_size", exact = TRUE]]
  parts <- x[["interleave", exact = TRUE]]
  sprintf("  model: %s; local blocks of %d rows (%s) blended over %d%s",
          if (is.null(model)) sprintf("exact up to %d rows (as memory allows), local above", local_min_rows) else model,
          if (is.null(size)) local_block_size else size,
          if (is.null(parts)) sprintf("1 or %d interleaved parts", local_interleave) else
            sprintf("%d interleaved part%s", parts, if (parts == 1L) "" else "s"),
          if (is.null(x[["blend", exact = TRUE]])) local_blend else x$blend,
          if (isTRUE(x[["parallel", exact = TRUE]])) ", shared among the future plan's workers" else "")
}
