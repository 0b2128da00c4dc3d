# The cheaper search for large data: the grid and the full budget run on m of
# the rows, where every evaluation costs (m / n)^3 of one on all n rows, and a
# short search on all rows (`refine` evaluations) starts from what they found.
# Tied rows are drawn together.

# Above this many rows a fit searches on a subsample unless told otherwise:
# the full search at 1,500 rows already takes most of a minute on one core of
# the reference BLAS, and its 125 evaluations grow as n^3.
large_n_rows <- 1500L
large_n_subsample <- 1000L

# The search a fit of n rows runs: list(subsample = m, refine = k), with
# subsample NULL for the full search. tpx_control(subsample = NULL) asks for
# this rule, Inf (or any m >= n) for the full search. An evaluation costs
# what its `distinct` inputs cost (tied rows are pooled), so they decide.
search_plan <- function(n, control, distinct = n) {
  m <- control$subsample
  if (is.null(m)) m <- if (distinct > large_n_rows) large_n_subsample else Inf
  if (m >= n) return(list(subsample = NULL, refine = NULL, n = n))
  k <- if (is.null(control$refine)) default_refine(distinct) else control$refine
  list(subsample = as.integer(m), refine = as.integer(k), n = n)
}

# The rows an evaluation on X costs: its distinct inputs, as the native
# statistics pool tied rows (unless that is switched off).
search_rows <- function(X) {
  if (nrow(X) < 2L || !isTRUE(tpx_pool_replicates_cpp(NA))) return(nrow(X))
  max(tie_groups(X))
}

# An evaluation on all rows costs about n^3 flops (100 s at 10,000 rows on
# the reference BLAS), so the default budget there is what 10 evaluations on
# 2,500 rows cost: 10 up to 2,500 rows, 5 at 3,000, 2 at 4,000, and none
# from about 4,300 rows, where the fit keeps the subsample's hyperparameters (a
# budget of one would only evaluate them twice).
default_refine <- function(n) {
  k <- floor(10 * (2500 / n)^3)
  as.integer(if (k <= 1) 0 else min(10, k))
}

# Evaluation caps of the searches of a fit, in their order: the search on a
# subsample and the one on all rows when there is a subsample, otherwise one
# search with its grid; then a warm search (no grid) per half of the
# cross-fitting when `calibrate`.
fit_caps <- function(settings, control, n, calibrate, plan = search_plan(n, control)) {
  estimate_nugget <- is.null(settings$nugget) && isTRUE(settings$noise)
  grid <- if (isTRUE(settings$fit_theta) && estimate_nugget) control$grid_joint^2 else
    if (isTRUE(settings$fit_theta) || estimate_nugget) control$grid_single else 0L
  sub <- !is.null(plan$subsample)
  main <- if (sub) c(grid + control$maxeval, plan$refine) else grid + control$maxeval
  half <- if (sub) plan$refine else control$maxeval
  as.numeric(c(main, if (calibrate && n >= calibrate_min_rows) rep(half, calibrate_folds)))
}

# `progress` is a fit_progress() bar; these searches are its first stages.
subsample_fit <- function(X, y, settings, control, verbose, progress = fit_progress(0, FALSE),
                          plan = search_plan(nrow(X), control), keep_matrix = TRUE,
                          peak_matrices = 1L, keep_factor = FALSE) {
  if (is.null(plan$subsample)) {
    return(.tpx_native_fit(X, y, settings, control, verbose, progress = progress$stage(1L),
                           keep_matrix = keep_matrix, peak_matrices = peak_matrices,
                           keep_factor = keep_factor))
  }
  rows <- subsample_rows(X, y, plan$subsample)
  first <- .tpx_native_fit(X[rows, , drop = FALSE], y[rows], settings, control, verbose,
                           progress = progress$stage(1L, "Tuning on a subsample "))
  control$maxeval <- plan$refine
  fit <- .tpx_native_fit(X, y, settings, control, verbose, progress = progress$stage(2L),
                         start = warm_start(first), keep_matrix = keep_matrix,
                         peak_matrices = peak_matrices, keep_factor = keep_factor)
  search <- attr(fit, "search")
  if (is.list(search) && is.list(attr(first, "search"))) {
    # the time of the whole search, both stages
    search$elapsed <- search$elapsed + attr(first, "search")$elapsed
    search$cpu <- search$cpu + attr(first, "search")$cpu
    attr(fit, "search") <- search
  }
  fit
}

# Whole tie groups in a fixed random order until at least m rows are in. The
# draw runs over the groups in the order of their inputs and the rows come
# back in that order (see canonical_order()), so the same rows in any order
# give the same subsample, row for row. `draw` picks another fixed draw.
subsample_rows <- function(X, y, m, draw = 1L) {
  o <- canonical_order(X, y)
  # numbered by first appearance, so in the order of their inputs
  groups <- tie_groups(X[o, , drop = FALSE])
  pick <- with_seed(split_seed + draw - 1L, sample.int(max(groups)))
  size <- tabulate(groups)[pick]
  chosen <- pick[seq_len(which(cumsum(size) >= m)[1L])]
  o[groups %in% chosen]
}

# The rows of (X, y) sorted by their inputs, column by column, then by the
# response: the same sequence of rows whatever order they came in.
canonical_order <- function(X, y) {
  do.call(order, c(unname(as.list(as.data.frame(X))), list(y), method = "radix"))
}

# Searches on subsamples, kept while one fit runs: the choice of the ordered
# factors' coding or of a transform searches the very subsample (the same
# rows, inputs and settings) that the local model then searches again.
search_memo <- new.env(parent = emptyenv())

# .tpx_native_fit() on a subsample's rows X, y, or what the same search gave
# earlier in this fit (the search is deterministic).
subsample_search <- function(X, y, settings, control, verbose, progress = NULL) {
  key <- list(X, y, settings, control)
  fit <- remembered_search(key)
  if (!is.null(fit)) return(fit)
  fit <- .tpx_native_fit(X, y, settings, control, verbose, progress = progress)
  search_memo$entries <- c(list(list(key = key, fit = fit)), utils::head(search_memo$entries, 3L))
  fit
}

forget_searches <- function() search_memo$entries <- NULL

# The fit of the search with this key (rows, responses, settings, control)
# when this fit has run it, else NULL.
remembered_search <- function(key) {
  for (entry in search_memo$entries) if (identical(entry$key, key)) return(entry$fit)
  NULL
}

# The searches on the subsamples `parts` (each list(X, y)) that this fit has
# not run yet, on the future plan's workers, remembered as subsample_search()
# remembers its own: the same searches, so the same fits.
remember_searches <- function(parts, settings, control) {
  known <- function(p) !is.null(remembered_search(list(p$X, p$y, settings, control)))
  todo <- parts[!vapply(parts, known, logical(1))]
  if (!length(todo)) return(invisible())
  fits <- if (length(todo) - 1L <= future::nbrOfFreeWorkers()) {
    # this process searches the first meanwhile, on one thread as a worker
    # would: with fewer workers than searches a second round would wait on
    # one search alone
    later <- lapply(todo[-1L], function(part) {
      future::future(search_part(part, settings, control), seed = NULL, packages = "TPX")
    })
    old <- options(tpx.threads = 1L)
    first <- tryCatch(search_part(todo[[1L]], settings, control),
                      finally = options(old))
    c(list(first), future::value(later))
  } else {
    future.apply::future_lapply(todo, search_part, settings = settings, control = control,
                                future.seed = NULL, future.packages = "TPX")
  }
  for (k in seq_along(todo)) {
    search_memo$entries <- c(list(list(key = list(todo[[k]]$X, todo[[k]]$y, settings, control),
                                       fit = fits[[k]])), search_memo$entries)
  }
  invisible()
}

search_part <- function(part, settings, control) {
  .tpx_native_fit(part$X, part$y, settings, control, FALSE)
}

# Hyperparameters of a fit as the start of another search.
warm_start <- function(fit) {
  list(theta = fit$theta, nugget = max(fit$nugget, 1e-300), w = as.numeric(fit$w))
}
