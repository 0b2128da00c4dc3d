# Locally adaptive scores. The fit's scores (absolute leave-one-out residuals
# over the model's leave-one-out standard deviation, cross-fitted when the fit
# is calibrated) are divided by a local scale: the Gaussian-weighted average
# of the OTHER rows' scores around the row, its own tie group left out so that
# the adaptive scores stay exchangeable. At a new point the local scale there
# (for each row's candidate, without that row's group) multiplies the
# half-width, so the intervals widen where the residuals are large. At an
# infinite bandwidth the scale is one constant and the intervals are the
# constant scores' ones.

# Bandwidths tried, in units of the median distance from a row to its nearest
# other row, before the infinite one.
local_scale_multipliers <- 2^seq(-1, 10, by = 0.5)

# Shares of the global scale mixed into every local scale, chosen with the
# bandwidth by the same leave-one-out error: a share a keeps every local
# scale above a times the global one, so a few neighbours with small
# residuals cannot narrow an interval to nothing. 0 is the plain local scale.
local_scale_shrinks <- c(0, 0.1, 0.2, 0.3, 0.5)

# The bandwidth's leave-one-out error is taken over at most this many rows
# (spread evenly), so its cost grows as n rather than n^2 at large n.
local_scale_targets <- 2000L

# A local fit's scales average over this many nearest rows rather than all
# n (see the k-d tree search of tpx_near_scale_cpp()): O(k + log n) per
# point instead of O(n), which at a million rows is the difference between
# minutes and days. At the bandwidths chosen on dense data the weights
# beyond them have vanished; a wider bandwidth averages these rows alone.
# On flights 50 to 1000 rows gave the same coverage by thirds of the noise
# (bench/adaptive-local.R), the time growing with k.
local_scale_neighbours <- 200L

# How many nearest rows a fit's local scales average over: NULL (all rows)
# for the exact model.
scale_neighbours <- function(fit) UseMethod("scale_neighbours")
scale_neighbours.default <- function(fit) NULL

# The fit with `local_scale` added: NULL when the scores are not all finite
# or there are fewer than three rows.
add_local_scale <- function(fit) {
  fit["local_scale"] <- list(local_scale_of(fit))
  fit$scores_choice <- choose_scores(fit)
  fit
}

# `shrink` only with a given bandwidth: the share kept with it.
local_scale_of <- function(fit, bandwidth = NA_real_, shrink = 0) {
  base <- as.numeric(fit$scores)
  n <- length(base)
  if (n < 3L || !all(is.finite(base))) return(NULL)
  targets <- if (n <= local_scale_targets) seq_len(n) else
    unique(round(seq(1, n, length.out = local_scale_targets)))
  shrinks <- if (is.na(bandwidth)) local_scale_shrinks else shrink
  k <- scale_neighbours(fit)
  ls <- if (is.null(k)) {
    tpx_local_scale_cpp(fit$X_train, as.numeric(fit$w), base, local_scale_multipliers,
                        as.numeric(targets), bandwidth, shrinks)
  } else {
    near <- tpx_near_scale_cpp(fit$X_train, as.numeric(fit$w), base, local_scale_multipliers,
                               as.numeric(targets), bandwidth, shrinks, k)
    c(near, neighbours = k)
  }
  ls$base <- base
  ls$scores <- base / ls$scale
  ls
}

# A stored local scale prediction can use: a positive bandwidth (Inf too)
# and finite nonnegative scores, one per training row; for a local fit
# (`near`) also the number of neighbours its scales average over. Fits from
# before the shrink carry none: their scales average the scores themselves.
usable_local_scale <- function(ls, n, near = FALSE) {
  ok_scores <- function(v) is.numeric(v) && length(v) == n && all(is.finite(v)) && all(v >= 0)
  k <- if (is.list(ls)) ls[["neighbours", exact = TRUE]]
  is.list(ls) && is.numeric(ls$bandwidth) && length(ls$bandwidth) == 1L &&
    isTRUE(ls$bandwidth > 0) && ok_scores(ls$base) && ok_scores(ls$scores) &&
    (is.null(ls$averaged) || ok_scores(ls$averaged)) &&
    (!near || (is.numeric(k) && length(k) == 1L && isTRUE(k >= 1 && k == round(k))))
}

check_local_scale <- function(ls, n, scale = FALSE, near = FALSE) {
  ok <- usable_local_scale(ls, n, near) &&
    (!scale || (is.numeric(ls$scale) && length(ls$scale) == n && all(is.finite(ls$scale))))
  if (!ok) {
    fit_element_error("local_scale", paste0(
      "must hold a positive bandwidth and finite nonnegative scores, one per training row",
      if (near) ", and the number of neighbours its scales average over",
      " (set it to NULL to have it rebuilt from the fit's scores)"))
  }
}

# The fit as prediction sees it with adaptive scores: the adaptive scores in
# place of the fit's, and what the local scale at new points needs.
adaptive_object <- function(object) {
  ls <- object[["local_scale", exact = TRUE]]
  if (is.null(ls)) ls <- local_scale_of(object)
  if (is.null(ls)) {
    stop("adaptive scores need at least three training rows and finite leave-one-out ",
         "scores (a leave-one-out standard deviation of 0 gives an infinite one); ",
         "use scores = \"constant\"", call. = FALSE)
  }
  check_local_scale(ls, nrow(object$X_train), near = !is.null(scale_neighbours(object)))
  object$scores <- matrix(ls$scores, ncol = 1L)
  averaged <- if (is.null(ls$averaged)) ls$base else ls$averaged
  object$predict_local <- list(bandwidth = ls$bandwidth, base = averaged)
  object$predict_local$neighbours <- ls[["neighbours", exact = TRUE]]
  object
}

# A local fit's scale at each row of X (scaled inputs), from
# adaptive_object()'s fit.
near_scale_at <- function(object, X) {
  l <- object$predict_local
  tpx_near_scale_at_cpp(object$X_train, as.numeric(object$w), l$base, l$bandwidth,
                        l$neighbours, X)
}

# Coverage at `level` of scores judged across the halves: each half's scores
# against the multiplier set by the other half's, the halves averaged. `rows`
# restricts the judged rows (each half's multiplier still from all its rows).
across_halves <- function(s, fold, level, rows = rep(TRUE, length(s))) {
  mean(vapply(unique(fold), function(k) {
    judged <- fold == k & rows
    if (!any(judged)) return(NA_real_)
    mean(s[judged] <= band_multiplier(s[fold != k], level))
  }, numeric(1)), na.rm = TRUE)
}

# The adaptive scores' coverage, and the coverage of both kinds of scores by
# thirds of the fitted local scale, honestly across the halves for a
# cross-fitted fit; in-sample (optimistic) otherwise.
local_scale_coverage <- function(object, levels, conditional_level) {
  UseMethod("local_scale_coverage")
}

local_scale_coverage.default <- function(object, levels, conditional_level) {
  ls <- object[["local_scale", exact = TRUE]]
  if (is.null(ls)) ls <- local_scale_of(object)
  if (is.null(ls)) return(NULL)
  check_local_scale(ls, nrow(object$X_train), scale = TRUE,
                    near = !is.null(scale_neighbours(object)))
  fold <- object[["calibration_half", exact = TRUE]]
  honest <- identical(object$calibration, "cross-fitted") && !is.null(fold)
  # in-sample for plain fits, across the halves for cross-fitted ones
  judge <- function(s, l, rows = rep(TRUE, length(s))) {
    if (honest) across_halves(s, fold, l, rows) else mean(s[rows] <= band_multiplier(s, l))
  }
  n <- length(ls$scale)
  third <- factor(ceiling(3 * rank(ls$scale, ties.method = "first") / n), 1:3,
                  labels = c("low", "middle", "high"))
  list(
    bandwidth = ls$bandwidth,
    coverage = data.frame(level = levels,
                          multiplier = vapply(levels, function(l) band_multiplier(ls$scores, l), 0),
                          coverage = vapply(levels, function(l) judge(ls$scores, l), 0)),
    conditional = data.frame(
      third = levels(third),
      scale = vapply(levels(third), function(t) stats::median(ls$scale[third == t]), 0),
      constant = vapply(levels(third), function(t) judge(ls$base, conditional_level, third == t), 0),
      adaptive = vapply(levels(third), function(t) judge(ls$scores, conditional_level, third == t), 0)),
    conditional_level = conditional_level)
}

# Which scores the intervals take with scores = "auto": adaptive ones where
# the constant scores' coverage differs between the training rows of small
# and of large local scale (the fifths at either end), constant ones
# elsewhere. Judged at 90%, honestly across the halves for a cross-fitted
# fit, so a homoscedastic fit keeps its widths: there each fifth covers the
# level up to noise. A fifth of m rows has a binomial spread of
# sqrt(0.09 / m); the tolerance is 2.5 of those and never under 0.05.
scores_choice_level <- 0.9
scores_choice_tolerance <- 0.05

# list(scores, reason, constant, adaptive): the chosen kind, a sentence for
# the print, and each kind's coverage in the lowest and highest fifth.
choose_scores <- function(fit, ls = fit[["local_scale", exact = TRUE]]) {
  level <- scores_choice_level
  keep <- function(reason, constant = c(NA_real_, NA_real_), adaptive = constant) {
    list(scores = "constant", reason = reason, constant = constant, adaptive = adaptive)
  }
  if (is.null(ls) || is.null(ls$scale) || length(ls$scale) != length(ls$base)) {
    return(keep("want of a local scale of the scores"))
  }
  if (!is.finite(ls$bandwidth)) {
    return(keep("a local scale that is one constant (an infinite bandwidth)"))
  }
  n <- length(ls$scale)
  fold <- fit[["calibration_half", exact = TRUE]]
  honest <- identical(fit$calibration, "cross-fitted") && length(fold) == n
  judge <- function(s, rows) {
    if (honest) across_halves(s, fold, level, rows) else mean(s[rows] <= band_multiplier(s, level))
  }
  fifth <- ceiling(5 * rank(ls$scale, ties.method = "first") / n)
  ends <- function(s) c(judge(s, fifth == 1L), judge(s, fifth == 5L))
  constant <- ends(ls$base)
  adaptive <- ends(ls$scores)
  off <- function(v) max(abs(v - level))
  tol <- max(scores_choice_tolerance, 2.5 * sqrt(level * (1 - level) / (n / 5)))
  how <- sprintf(paste0("%s coverage at %g%% in the fifths of rows with the smallest and the ",
                        "largest local scale of the residuals: constant scores %.2f and %.2f, ",
                        "adaptive %.2f and %.2f"),
                 if (honest) "cross-fitted" else "in-sample", 100 * level, constant[1L],
                 constant[2L], adaptive[1L], adaptive[2L])
  if (!all(is.finite(c(constant, adaptive))) || off(constant) <= tol || off(adaptive) >= off(constant)) {
    return(keep(paste0("noise of even size (", how, ")"), constant, adaptive))
  }
  list(scores = "adaptive", reason = paste0("noise of uneven size (", how, ")"),
       constant = constant, adaptive = adaptive)
}

# The fit's choice: the stored one, or made again from its local scale
# (fits from before carry none).
scores_choice <- function(object) {
  ch <- object[["scores_choice", exact = TRUE]]
  if (is.list(ch) && identical(length(ch$scores), 1L) && ch$scores %in% c("constant", "adaptive")) {
    return(ch)
  }
  ls <- object[["local_scale", exact = TRUE]]
  if (is.null(ls)) ls <- local_scale_of(object)
  choose_scores(object, ls)
}

# The scores predict() uses: the argument when given, else the option
# tpx.scores ("constant" unless set); "auto" is the fit's choice.
prediction_scores <- function(object, scores, given) {
  if (!given) {
    scores <- getOption("tpx.scores", "constant")
    if (!(is.character(scores) && length(scores) == 1L &&
          scores %in% c("constant", "adaptive", "auto"))) {
      stop("option 'tpx.scores' must be \"constant\", \"adaptive\" or \"auto\"", call. = FALSE)
    }
  }
  if (scores == "auto") scores_choice(object)$scores else scores
}
