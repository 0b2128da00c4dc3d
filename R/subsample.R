# The cheaper search of tpx_control(subsample = m): the grid and the full
# budget run on m of the rows, where every evaluation costs (m / n)^3 of one
# on all rows, and a short search on all rows (`refine` evaluations) starts
# from what they found. Tied rows are drawn together.
# `progress` is a fit_progress() bar; these searches are its first stages.
subsample_fit <- function(X, y, settings, control, verbose, progress = fit_progress(0, FALSE)) {
  m <- control$subsample
  if (is.null(m) || m >= nrow(X)) {
    return(.tpx_native_fit(X, y, settings, control, verbose, progress = progress$stage(1L)))
  }
  rows <- subsample_rows(tie_groups(X), m)
  first <- .tpx_native_fit(X[rows, , drop = FALSE], y[rows], settings, control, verbose,
                           progress = progress$stage(1L, "Tuning on a subsample "))
  control$maxeval <- control$refine
  .tpx_native_fit(X, y, settings, control, verbose, progress = progress$stage(2L),
                  start = warm_start(first))
}

# Whole tie groups in a fixed random order until at least m rows are in.
subsample_rows <- function(groups, m) {
  order <- with_seed(calibrate_seed, sample.int(max(groups)))
  size <- tabulate(groups)[order]
  chosen <- order[seq_len(which(cumsum(size) >= m)[1L])]
  which(groups %in% chosen)
}

# Hyperparameters of a fit as the start of another search.
warm_start <- function(fit) {
  list(theta = fit$theta, nugget = max(fit$nugget, 1e-300), w = as.numeric(fit$w))
}
