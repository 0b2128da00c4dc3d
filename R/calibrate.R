# Honest scores. The hyperparameters minimise the same leave-one-out
# residuals that set the interval widths, so those residuals are smaller than
# the errors on new rows and the intervals undercover. Cross-fitting removes
# the optimism: the training rows are split into two halves, each half is
# tuned on its own, and every row is scored by its leave-out residual on the
# full data at the OTHER half's hyperparameters (which never saw it), divided
# by the leave-out standard deviation of the full fit, the one the intervals
# multiply the score by. Each half's search starts from the full fit's
# hyperparameters instead of its own grid: it costs less, and a cold start
# on half the rows settles farther from the full fit, which overstated the
# optimism (wider intervals for the same coverage).

# Fewer distinct rows than this and the halves are too small to tune: the fit
# keeps the plain scores.
calibrate_min_rows <- 20L

# The seed of the split. Fixed, so that a fit is reproducible; the caller's
# random number stream is left as it was.
calibrate_seed <- 20261216L

calibrate_folds <- 2L

calibrate_fit <- function(fit, X, y, settings, control, verbose,
                          plan = search_plan(nrow(X), control)) {
  fit$calibration <- "plain"
  groups <- tie_groups(X)
  n_groups <- max(groups)
  if (n_groups < calibrate_min_rows) return(fit)
  fold <- split_folds(groups, n_groups, calibrate_folds)
  start <- warm_start(fit)
  honest <- numeric(length(y))
  for (k in seq_len(calibrate_folds)) {
    rows <- fold != k
    tuned <- tryCatch(
      half_fit(X[rows, , drop = FALSE], y[rows], settings, control, verbose, start, plan),
      error = function(e) e)
    if (inherits(tuned, "error")) {
      warning("the fit keeps its plain leave-one-out scores: tuning without a fold of the ",
              "rows failed (", conditionMessage(tuned), ")", call. = FALSE)
      return(fit)
    }
    at <- tpx_loo_cpp(X, y, tuned$theta, tuned$nugget, as.numeric(tuned$w), tuned$q)
    honest[!rows] <- (y - as.numeric(at$LOO_pred))[!rows]
  }
  fit$plain_scores <- as.numeric(fit$scores)
  fit$scores[] <- abs(honest) / fit$loo_sd
  fit$calibration_half <- fold
  fit$calibration <- "cross-fitted"
  fit$honest_coverage <- honest_coverage(fit, 0.95)$coverage
  fit
}

# A half is searched as the full fit was. After a subsample search, a half
# larger than the subsample is searched on the subsample's number of its own
# rows first, so that its cost does not grow with n, and either way gets only
# the short budget on all its rows.
half_fit <- function(X, y, settings, control, verbose, start, plan) {
  if (is.null(plan$subsample)) {
    return(.tpx_native_fit(X, y, settings, control, verbose, start = start))
  }
  if (nrow(X) > plan$subsample) {
    return(subsample_fit(X, y, settings, control, verbose, start = start, plan = plan))
  }
  control$maxeval <- plan$refine
  .tpx_native_fit(X, y, settings, control, verbose, start = start)
}

# Rows with identical inputs share an id, in order of first appearance;
# compared bit for bit, as the native fit compares them.
tie_groups <- function(X) {
  key <- do.call(paste, c(lapply(seq_len(ncol(X)), function(j) sprintf("%a", X[, j] + 0)),
                          sep = " "))
  match(key, unique(key))
}

# A fold for every row, tied rows together: a random partition of the
# groups into `k` near-equal folds under a fixed seed.
split_folds <- function(groups, n_groups, k) {
  pick <- with_seed(calibrate_seed, sample.int(n_groups))
  fold <- integer(n_groups)
  fold[pick] <- rep_len(seq_len(k), n_groups)
  fold[groups]
}

with_seed <- function(seed, expr) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  kinds <- RNGkind()
  on.exit({
    RNGkind(kinds[1], kinds[2], kinds[3])
    if (had) assign(".Random.seed", old, envir = env) else rm(".Random.seed", envir = env)
  })
  suppressWarnings(set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
                            sample.kind = "Rejection"))
  expr
}

# Estimated coverage of the band at each level, for a cross-fitted fit: the
# multiplier from one half's honest scores, applied to the other half's, and
# the two directions averaged, so no score judges the band it helped to set.
# `plain` is what the band from the plain scores would cover, judged by all
# honest scores.
honest_coverage <- function(fit, levels) {
  s <- as.numeric(fit$scores)
  fold <- fit$calibration_half
  cover <- vapply(levels, function(l) {
    mean(vapply(unique(fold), function(k) {
      mean(s[fold == k] <= band_multiplier(s[fold != k], l))
    }, numeric(1)))
  }, numeric(1))
  plain <- vapply(levels, function(l) mean(s <= band_multiplier(fit$plain_scores, l)),
                  numeric(1))
  data.frame(level = levels, coverage = cover, plain = plain)
}

# Rows closer to another row than a millionth of the median nearest-neighbour
# distance are tied in all but name: left out one at a time, the twin still
# predicts them. Counted among distinct rows; skipped for large data, where
# the O(n^2) search would cost more than the fit's own checks.
near_duplicate_limit <- 5000L

warn_near_duplicates <- function(X) {
  if (!all(is.finite(X))) return(invisible(0L))  # the native checks report it
  U <- unique(X)
  m <- nrow(U)
  if (m < 3L || m > near_duplicate_limit) return(invisible(0L))
  nn <- nearest_distances(U)
  k <- sum(nn < 1e-6 * stats::median(nn))
  if (k > 0L) {
    warning(sprintf(paste0("%d rows have a near-duplicate (closer than 1e-6 times the median ",
                           "nearest-neighbour distance) that is not an exact tie; such rows ",
                           "are left out one at a time, and their twins flatter the fit. ",
                           "Round the inputs to make them ties."), k), call. = FALSE)
  }
  invisible(k)
}

# Distance from every row to its nearest other row, by direct differences
# (expanding |a - b|^2 would cancel exactly the small distances looked for).
nearest_distances <- function(U) {
  m <- nrow(U)
  out <- numeric(m)
  chunk <- max(1L, floor(2e6 / m))
  for (start in seq(1L, m, by = chunk)) {
    i <- start:min(m, start + chunk - 1L)
    D <- matrix(0, length(i), m)
    for (j in seq_len(ncol(U))) D <- D + outer(U[i, j], U[, j], "-")^2
    D[cbind(seq_along(i), i)] <- Inf
    out[i] <- sqrt(apply(D, 1L, min))
  }
  out
}
