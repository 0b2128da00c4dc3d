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

calibrate_folds <- 2L

# `progress` is the fit's fit_progress() bar; the halves are its last stages.
calibrate_fit <- function(fit, X, y, settings, control, verbose,
                          plan = search_plan(nrow(X), control),
                          progress = fit_progress(0, FALSE)) {
  fit$calibration <- "plain"
  groups <- tie_groups(X)
  n_groups <- max(groups)
  if (n_groups < calibrate_min_rows) return(fit)
  fold <- split_folds(groups, n_groups, calibrate_folds)
  start <- warm_start(fit)
  honest <- numeric(length(y))
  first_stage <- if (is.null(plan$subsample)) 2L else 3L
  for (k in seq_len(calibrate_folds)) {
    rows <- fold != k
    tuned <- tryCatch(
      half_fit(X[rows, , drop = FALSE], y[rows], settings, control, verbose, start, plan,
               update = progress$stage(first_stage + k - 1L, "Cross-fitting ")),
      error = function(e) e)
    if (inherits(tuned, "error")) {
      warning("the fit keeps its plain leave-one-out scores: tuning without a fold of the ",
              "rows failed (", conditionMessage(tuned), ")", call. = FALSE)
      return(fit)
    }
    # the half's length scale can be too short for rows outside it (one far
    # from all others keeps no kernel weight outside itself)
    at <- tryCatch(tpx_loo_cpp(X, y, tuned$theta, tuned$nugget, as.numeric(tuned$w), tuned$q),
                   error = function(e) e)
    if (inherits(at, "error")) {
      warning("the fit keeps its plain leave-one-out scores: the rows could not be scored at ",
              "the hyperparameters tuned without a fold of them (", conditionMessage(at), ")",
              call. = FALSE)
      return(fit)
    }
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
# the short budget on all its rows. `update` is its stretch of the bar.
half_fit <- function(X, y, settings, control, verbose, start, plan, update = NULL) {
  if (is.null(plan$subsample)) {
    return(.tpx_native_fit(X, y, settings, control, verbose, progress = update, start = start))
  }
  if (nrow(X) > plan$subsample) {
    rows <- subsample_rows(X, y, plan$subsample)
    first <- .tpx_native_fit(X[rows, , drop = FALSE], y[rows], settings, control, verbose,
                             start = start)
    # With no budget on all the half's rows only the hyperparameters are
    # used: a fit on the half would add an evaluation of (n/2)^3 for nothing.
    if (plan$refine == 0L) return(first)
    start <- warm_start(first)
  }
  control$maxeval <- plan$refine
  .tpx_native_fit(X, y, settings, control, verbose, progress = update, start = start)
}

# A fold for every row, tied rows together: a random partition of the
# groups into `k` near-equal folds under a fixed seed.
split_folds <- function(groups, n_groups, k) {
  pick <- with_seed(split_seed, sample.int(n_groups))
  fold <- integer(n_groups)
  fold[pick] <- rep_len(seq_len(k), n_groups)
  fold[groups]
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
