#' Predict from a TPX fit, with prediction intervals
#'
#' Predicted means for new rows and, on request, prediction intervals at the
#' given level and the model's standard deviation at each point, in the
#' manner of [stats::predict.lm()].
#'
#' The interval types:
#'
#' \describe{
#'   \item{`"prediction"`}{The recommended interval: the `"jackknife"`
#'     interval built from the scores the fit carries.}
#'   \item{`"jackknife"`}{Jackknife+: for every training row \eqn{j} the
#'     model without row \eqn{j} (without every row with the same inputs,
#'     when \eqn{j} has such twins) gives a mean and a standard deviation at
#'     the new point, and row \eqn{j}'s score (its absolute leave-one-out
#'     residual divided by its leave-one-out standard deviation) turns them
#'     into an interval; the lower bound is a low order statistic of the
#'     lower ends, the upper bound a high order statistic of the upper ends
#'     (rank \eqn{\min(\lceil (n+1) \cdot level \rceil, n-1)}{min(ceiling((n
#'     + 1) * level), n - 1)}), in the style of jackknife+ conformal
#'     prediction. Adapts to the spread of the leave-one-out models at the
#'     point; need not be symmetric.}
#'   \item{`"band"`}{The mean plus and minus a multiple of the model's own
#'     standard deviation at the point (see `se.fit` below). The multiple is the
#'     \eqn{\lceil (n+1) \cdot level \rceil}{ceiling((n + 1) * level)}-th
#'     smallest of the fit's \eqn{n} scores (the largest when that rank
#'     exceeds \eqn{n}). Cheapest; symmetric about the mean.}
#'   \item{`"union"`}{The union of the jackknife's candidate intervals up to
#'     that rank. The candidates are nested, so the union is one piece: it
#'     equals the jackknife interval whenever that is not empty, and is empty
#'     (`NA`) when the jackknife's lower end lies above its upper end. The
#'     piece comes as the attribute `"intervals"` (one row, or none).}
#'   \item{`"hull"`}{The same interval as `"union"`, without the attribute.}
#' }
#' All the leave-one-out quantities come from one Cholesky factorisation of
#' the training kernel matrix, with no refitting; the fit keeps it for the
#' next calls (see below).
#'
#' With `scores = "adaptive"` the intervals also follow the size of the
#' noise. Each training row's score is divided by a local scale: the
#' Gaussian-weighted average of the other rows' scores around it (the row and
#' its twins left out, so the scores stay exchangeable), with a bandwidth
#' chosen when fitting by how well these averages predict the left-out
#' scores, among multiples of the median nearest-neighbour distance in the
#' fit's weighted inputs and an infinite one. At a new point every half-width
#' is multiplied by the local scale there, for each jackknife candidate
#' without that candidate's row. Where the residuals are large the intervals
#' widen, where they are small they narrow; at an infinite bandwidth they are
#' the constant scores' intervals. So that a few neighbours with small
#' residuals cannot narrow the intervals to nothing, a share of the global
#' scale (0 to 0.5, chosen with the bandwidth by the same leave-one-out
#' error) is mixed into every local scale, which then stays above that share
#' of the global one. [summary.tpx()] reports the coverage of
#' both kinds of scores by thirds of the local scale. The fit keeps the
#' bandwidth, the share (`shrink`), the scales and the adaptive scores in
#' `local_scale`.
#'
#' With `scores = "auto"` the fit's choice, made when fitting from its
#' training rows alone and kept in `scores_choice`: the training rows are
#' split into fifths by their local scale, and the adaptive scores are
#' chosen when the constant scores' coverage at 90\% in the lowest or the
#' highest fifth is off by more than 0.05 (or 2.5 binomial standard errors
#' of a fifth, if more) and the adaptive scores' is off by less; judged
#' across the halves of a cross-fitted fit (each half's scores against the
#' other half's multiplier), in-sample otherwise. Homoscedastic data keep the
#' constant scores. The print says which was chosen and why. For a local fit
#' the jackknife+ intervals (`"jackknife"`, `"hull"`, `"union"`) take the
#' constant scores under `"auto"`.
#'
#' A local fit (class `"tpx_local"`, see the section "Many rows" of [tpx()])
#' gives the band for `interval = "prediction"` and `"band"`: its blended
#' standard deviation times the quantile of the blocks' leave-out scores; it
#' solves nothing again for the means, and for the band only the parts whose
#' factors the fit did not keep. With `scores = "adaptive"` the band is the
#' quantile of the adaptive scores times the blended standard deviation times
#' the local scale at the point (and `se.fit` is multiplied by that scale
#' too). So that this costs the same at a million rows as at thousands, a local
#' fit's scales average over the 200 nearest rows of the point (outside a
#' training row's twins, with any rows as near as the 200th) rather than over
#' all rows: where the chosen bandwidth is wider than these rows reach, the
#' scale is their weighted average. `"jackknife"`, `"hull"` and `"union"` are
#' the jackknife+ intervals of the local model with its layout and
#' hyperparameters held: training row \eqn{j}'s candidate at a point is the
#' point's blended mean and standard deviation with \eqn{j}'s tie group left
#' out of its part in each block serving the point (the other rows' blocks are
#' unchanged), widened by \eqn{j}'s score. They solve the blocks serving the new
#' rows again, on this process's threads; `"jackknife"`, `"hull"` and
#' `"union"` take the constant scores (adaptive scores with them are an error). Far rows get the limit mean and
#' `NA` intervals with a warning, as from an exact fit.
#'
#' `se.fit` is the predictive standard deviation at each point on the
#' response's scale: the model's own standard deviation at \eqn{x},
#' \eqn{\sigma(x) / \sum_j k(x, x_j) d_j}{sigma(x) / sum_j k(x, x_j) d_j}
#' (\eqn{\sigma^2(x)}{sigma^2(x)} is the kernel's predictive variance: one plus
#' the nugget, less the part the training rows explain; the sum is the
#' denominator of the mean), times the root mean square of the fit's scores.
#' It is the standard deviation whose normal quantiles would give the band:
#' `fit +/- qnorm((1 + level) / 2) * se.fit` is the `"band"` interval when
#' the standardised leave-one-out residuals are normal. The intervals need
#' no such assumption: the band takes the quantile of the scores
#' themselves, and the jackknife intervals also let the leave-one-out models
#' vary. Unlike `predict.lm()`'s `se.fit`, which is the standard error of the
#' mean alone, it includes the noise of a new observation.
#'
#' Rows of `newdata` with missing or infinite values give `NA`. A finite row
#' that a formula's term turns into an infinite input (`poly()` squaring
#' 1e200) gives `NA` too, with a warning naming the rows. Finite rows
#' however far from the training rows (up to the largest double, also after
#' scaling) get a finite mean: far away every training row has nearly the
#' same kernel weight, and the mean tends to \eqn{\sum_j v_j / \sum_j
#' d_j}{sum(v) / sum(d)}: that is the model's own limit, which the bounds
#' then replace by default (option `tpx.bounds`, see [TPX-package]): a row
#' without support in the training rows has its mean moved toward its
#' neighbours' responses and kept within the training responses' range,
#' and no interval is wider than the one that ignores the inputs; the
#' rows whose mean, or whose interval or `se.fit`, changed are listed in the
#' attribute `"bounded"` (its `mean` and `spread`) and counted in a
#' warning that says what was done. One call
#' factorises the kernel matrix at most once and works through large `newdata` in
#' blocks inside the compiled code, so the working memory stays at a few
#' \eqn{n \times}{n x} block matrices whatever the number of rows.
#'
#' Intervals and `se.fit` of an exact fit need the Cholesky factor of the
#' training kernel matrix (about \eqn{n^3/3}{n^3 / 3} operations, a third of
#' one evaluation of the fit's search on all rows), and the jackknife types
#' also the operators of tied rows. The fit keeps the factor of its final
#' statistics for them, and every call adds what it had to make, while they
#' take at most the budget of `tpx_control(factor_memory = )` (by default an
#' eighth of the memory available; about \eqn{4 n^2}{4 n^2} bytes on the
#' Eigen path, which keeps the upper triangle alone, \eqn{8 n^2}{8 n^2} on
#' the LAPACK path): a call then costs what its new rows cost, about
#' \eqn{n^2}{n^2} operations per row for the band and `se.fit` and four times
#' that for the jackknife types. Copies of a fit share what it keeps; a fit
#' read back from a file (`readRDS()`) has lost it and makes it again on its
#' first call with intervals, once per session. What is kept is tied to the
#' fit's elements (training inputs and responses, weights, length scale,
#' shape, nugget, kernel matrix and `d`) and to the linear-algebra options
#' by a fingerprint computed at every call (one pass over the kernel
#' matrix): a fit changed after [tpx()], or a change of
#' `options(tpx.linalg, tpx.threads)`, never uses a factor made for another.
#' `print()` says whether the fit holds one. From 5,000 training rows a call
#' that has to factorise says so up front, and in interactive sessions a
#' progress bar follows the rows. Without a kept factor (above the budget)
#' every call factorises: ask for all new rows in one call rather than a few
#' at a time.
#'
#' With `parallel = TRUE` the rows are shared among the workers of the
#' current [future::plan()] (package future.apply): `multisession` on one
#' machine, `cluster` over several, or a batch-scheduler backend. Each
#' worker receives the fit without its \eqn{n \times n}{n x n} kernel
#' matrix, rebuilds it once and predicts its share in chunks. The means are
#' identical to sequential prediction; the intervals and `se.fit` agree to
#' rounding, since they use the rebuilt matrix. In an interactive session the
#' progress bar stays in this process; with package progressr installed and a
#' plan with workers, their progress reaches it through progressr.
#'
#' @param object A fit from [tpx()].
#' @param newdata A data frame (formula fits) or a matrix or data frame
#'   (matrix fits) with the input columns; columns are matched by name, or by
#'   position when the fit's inputs had no column names. Missing: the
#'   training rows are predicted.
#' @param interval `"none"` (default), `"prediction"` (recommended),
#'   `"jackknife"`, `"band"`, `"hull"` or `"union"`; see Details. The name is
#'   matched exactly, as by [rlang::arg_match()].
#' @param level Coverage level of the intervals, strictly between 0 and 1.
#' @param scores `"constant"`, `"adaptive"` or `"auto"`: whether the
#'   intervals' scores are divided by a local scale of the residuals; see
#'   Details. `"auto"` takes the fit's choice (see Details, and the print's
#'   line "Interval scores"). Missing: the option `tpx.scores`, `"constant"`
#'   unless set. Matched exactly, as `interval`.
#' @param se.fit `TRUE` to return the predictive standard deviation at each
#'   point as well, on the response's scale; see Details.
#' @param chunk_size Number of new rows handed to the compiled code per call;
#'   `NULL` (default) hands over all of them at once, which is the fastest:
#'   without a kept factor each call factorises the kernel matrix again.
#' @param parallel `TRUE` to share the rows among the workers of the current
#'   future plan; needs the packages future and future.apply.
#' @param ... Unused; unknown arguments are an error.
#'
#' @return For `interval = "none"`, a numeric vector named like the rows of
#'   `newdata`. Otherwise a matrix with columns `"fit"`, `"lwr"` and `"upr"`
#'   and one row per row of `newdata`; for `"union"` it carries the attribute
#'   `"intervals"`, a list with one two-column matrix (`"lower"`, `"upper"`)
#'   per row. With `se.fit = TRUE`, a list with `fit` (the vector or matrix
#'   above) and `se.fit`, named like the rows. Unlike `predict.lm()` there
#'   are no `df` and `residual.scale`: the intervals do not come from a t
#'   distribution.
#'
#' @seealso [tpx()], [fitted.tpx()]
#' @examples
#' fit <- tpx(mpg ~ wt + hp, data = mtcars[1:24, ])
#' new <- mtcars[25:32, ]
#' predict(fit, new)
#' predict(fit, new, interval = "prediction")
#' predict(fit, new, interval = "band", level = 0.8)
#' predict(fit, new, interval = "prediction", scores = "adaptive")
#' predict(fit, new, se.fit = TRUE)$se.fit
#' @export
predict.tpx <- function(object, newdata,
                        interval = c("none", "prediction", "jackknife", "band",
                                     "hull", "union"),
                        level = 0.95, se.fit = FALSE, chunk_size = NULL,
                        parallel = FALSE, scores = c("constant", "adaptive", "auto"), ...) {
  check_dots(environment(), "predict")
  interval <- rlang::arg_match(interval)
  given <- !missing(scores)
  scores <- rlang::arg_match(scores)
  check_predict_flags(level, se.fit, parallel)
  if (is_legacy_local(object)) {
    args <- list(as_local_fit(object), interval = interval, level = level, se.fit = se.fit,
                 chunk_size = chunk_size, parallel = parallel)
    if (!missing(newdata)) args$newdata <- newdata
    if (given) args$scores <- scores
    return(do.call(predict, args))
  }
  check_tpx_object(object, kernel = interval != "none" || se.fit)
  if (interval != "none" || se.fit) scores <- prediction_scores(object, scores, given)
  if (scores == "adaptive" && (interval != "none" || se.fit)) object <- adaptive_object(object)
  X <- prediction_inputs(object, if (missing(newdata)) NULL else newdata)
  n <- nrow(object$X_train)
  chunk_size <- check_chunk_size(chunk_size, n)
  type <- interval_type(interval)
  score_quantile <- if (type == 1L) band_multiplier(object$scores, level) else NA_real_
  if (type == 1L && !is.finite(score_quantile)) {
    stop(sprintf(paste0("the band at level %s needs a leave-one-out score that is not finite ",
                        "(a leave-one-out standard deviation of 0); choose a lower 'level' ",
                        "or another 'interval'"), format(level)), call. = FALSE)
  }
  run <- if (parallel) predict_parallel else predict_native
  if (type != 0L || se.fit) announce_factorisation(object, n, parallel)
  fit <- predict_rows(object, X, type, 1 - level, score_quantile, chunk_size, run)
  se <- NULL
  if (se.fit) {
    # the band at multiplier 1 is mean +/- the model's sd; the scores' scale
    # takes it to the response's. The interval's call above has already warned
    # about unbounded rows.
    unit <- if (type == 0L) predict_rows(object, X, 1L, 0.5, 1, chunk_size, run) else
      suppressWarnings(predict_rows(object, X, 1L, 0.5, 1, chunk_size, run))
    se <- (unit[, "upr"] - unit[, "fit"]) * score_scale(object$scores)
  }
  bound_prediction(object, X, fit, se, level)
}

check_predict_flags <- function(level, se.fit, parallel) {
  check_level(level)
  check_flag(se.fit, "se.fit")
  check_flag(parallel, "parallel")
}

# The scaled inputs of `newdata`, or the training rows when it is NULL.
prediction_inputs <- function(object, newdata) {
  if (is.null(newdata)) {
    # the stored training inputs are already scaled
    X <- object$X_train
    rownames(X) <- object$row_names
    return(X)
  }
  # formula fits rebuild new rows from their terms, the others need the blueprint
  if (is.null(object[["terms", exact = TRUE]]) &&
      !inherits(object[["blueprint", exact = TRUE]], "hardhat_blueprint")) {
    fit_element_error("blueprint", "is missing or not a hardhat blueprint")
  }
  apply_scaling(new_inputs(object, newdata), object$scaling)
}

unbounded_warning <- function(count) {
  warning(sprintf(paste0("%d row(s) of 'newdata' lie so far from the training inputs that ",
                         "every kernel weight underflows: the mean is the model's limit ",
                         "there, but the interval and the standard deviation are ",
                         "unbounded and given as NA"), count), call. = FALSE)
}

# Intervals and se.fit factorise the n x n kernel matrix when the fit keeps
# no factor for them (about n^3 / 3 operations, a third of one evaluation of
# the fit's search on all rows); from this many rows that takes long enough
# to be said up front.
announce_rows <- 5000L

announce_factorisation <- function(object, n, parallel = FALSE) {
  if (n < announce_rows) return(invisible())
  state <- if (parallel) {
    list(kept = FALSE, will_keep = FALSE,
         why = "each worker of the future plan factorises its own copy, and keeps none")
  } else factor_state(object)
  if (state$kept) return(invisible())
  rows <- format(n, big.mark = ",")
  message(sprintf(paste0("Intervals from a fit of %s rows factorise its %s x %s kernel matrix ",
                         "(about %.1g operations, a third of one evaluation of the fit's ",
                         "search on all rows); %s"),
                  rows, rows, rows, as.numeric(n)^3 / 3,
                  if (state$will_keep) {
                    "the factor is kept for the next calls in this session."
                  } else {
                    paste0("again on every call: ", state$why, ". Ask for all new rows in ",
                           "one call rather than a few at a time.")
                  }))
}

# Where an exact fit keeps the factor its intervals need between calls: an
# environment made with the fit, shared by its copies and read back empty
# from a file (the factor stays in the session that made it). The factor
# carries a fingerprint of the elements and options it was made for, so a
# changed copy makes a factor of its own.
new_factor_store <- function() new.env(parent = emptyenv())

factor_store <- function(object) {
  store <- object[["interval_factor", exact = TRUE]]
  if (is.environment(store)) store
}

# Bytes a fit may keep for its intervals: tpx_control(factor_memory = ) GiB,
# the local model's budget for its blocks' factors, by default an eighth of
# the memory available.
factor_budget <- function(object) factor_budget_of(object[["control", exact = TRUE]])

factor_budget_of <- function(control) {
  budget <- control[["factor_memory", exact = TRUE]]
  if (is.numeric(budget) && length(budget) == 1L && !is.na(budget)) budget * 2^30 else
    tpx_available_memory_cpp() / 8
}

# Bytes of the factor of n rows as the current path keeps it: the Eigen path
# keeps the upper triangle alone, in tiles.
factor_bytes <- function(n) {
  n <- as.numeric(n)
  if (identical(getOption("tpx.linalg"), "lapack")) 8 * n^2 else min(8 * n^2, 4 * n * (n + 512))
}

# Whether a fit of n rows keeps its final statistics' factor for intervals:
# when it fits in the budget and the fit can hold one n x n matrix more
# than its peak (the factor is copied whole, then tiled).
keep_fit_factor <- function(n, p, control, peak) {
  factor_bytes(n) <= factor_budget_of(control) && tpx_fit_memory_fits_cpp(n, p, peak + 1L)
}

# Hands the native fit's factor (attribute "interval_factor") to the store.
adopt_factor <- function(store, native_fit) {
  factor <- attr(native_fit, "interval_factor", exact = TRUE)
  if (!is.null(factor)) assign("factor", factor, envir = store)
  invisible(store)
}

# Whether the fit holds a factor for its intervals now (`kept`, `bytes`), and
# otherwise whether the next interval call keeps the one it makes, or why not.
factor_state <- function(object) {
  n <- nrow(object$X_train)
  store <- factor_store(object)
  bytes <- if (is.null(store)) -1 else tpx_interval_factor_bytes_cpp(object, store)
  if (bytes >= 0) return(list(kept = TRUE, bytes = bytes))
  need <- factor_bytes(n)
  budget <- factor_budget(object)
  why <- if (is.null(store)) {
    "the fit has no place to keep it (made before factors were kept); refit to keep one"
  } else if (need > budget) {
    sprintf("the factor (%s) is above the budget of %s (tpx_control(factor_memory = ))",
            format_bytes(need), format_bytes(budget))
  }
  list(kept = FALSE, bytes = need, budget = budget, will_keep = is.null(why), why = why)
}

format_bytes <- function(b) {
  if (b >= 2^30 || b == 0) sprintf("%.3g GiB", b / 2^30) else sprintf("%.3g MiB", b / 2^20)
}

# Root mean square of the finite scores: for normal residuals the band's
# multiplier at a level is this times the normal quantile.
score_scale <- function(scores) {
  s <- as.numeric(scores)
  sqrt(mean(s[is.finite(s)]^2))
}

interval_names <- c("none", "prediction", "jackknife", "band", "hull", "union")

# "prediction" is the recommended interval, the jackknife.
interval_type <- function(interval) {
  switch(interval, none = 0L, band = 1L, union = 2L, hull = 3L, jackknife = 4L,
         prediction = 4L)
}

check_chunk_size <- function(chunk_size, n) {
  if (is.null(chunk_size)) return(Inf)
  if (!is.numeric(chunk_size) || length(chunk_size) != 1L || is.na(chunk_size) ||
      chunk_size < 1 || chunk_size != round(chunk_size)) {
    stop("'chunk_size' must be NULL or a positive whole number", call. = FALSE)
  }
  min(chunk_size, .Machine$integer.max)
}

# Half-width multiplier of the band: the ceiling((n + 1) * level)-th smallest
# leave-one-out score, the largest one when that rank exceeds n.
band_multiplier <- function(scores, level) {
  s <- sort(as.numeric(scores), na.last = TRUE)
  n <- length(s)
  s[min(ceiling((n + 1) * level), n)]
}


# Predicts the complete rows of X through `run` and assembles the R result.
predict_rows <- function(object, X, type, alpha, score_quantile, chunk_size,
                         run = predict_native) {
  m <- nrow(X)
  ids <- rownames(X)
  if (is.null(ids)) ids <- as.character(seq_len(m))
  mean <- lower <- upper <- rep(NA_real_, m)
  pieces <- if (type == 2L) rep(list(empty_pieces()), m)
  # an infinite input is as unusable as a missing one
  rows <- which(rowSums(!is.finite(X)) == 0L)
  if (length(rows)) {
    res <- run(object, X[rows, , drop = FALSE], type, alpha, score_quantile, chunk_size)
    mean[rows] <- res$mean
    lower[rows] <- res$lower
    upper[rows] <- res$upper
    if (type == 2L) pieces[rows] <- res$pieces
  }
  if (type == 0L) return(stats::setNames(mean, ids))
  # an empty union or hull comes back as NaN: report it as missing
  lower[is.nan(lower)] <- NA_real_
  upper[is.nan(upper)] <- NA_real_
  unbounded <- which(is.infinite(lower) | is.infinite(upper))
  if (length(unbounded)) {
    unbounded_warning(length(unbounded))
    lower[unbounded] <- upper[unbounded] <- NA_real_
    if (type == 2L) pieces[unbounded] <- rep(list(empty_pieces()), length(unbounded))
  }
  out <- cbind(fit = mean, lwr = lower, upr = upper)
  rownames(out) <- ids
  if (type == 2L) attr(out, "intervals") <- stats::setNames(pieces, ids)
  out
}

# Native prediction of the rows of X (all finite), chunk_size rows per call,
# with a progress bar over the rows (see rows_progress()), or `bar`, a
# worker's relay of them (see rows_relay()).
predict_native <- function(object, X, type, alpha, score_quantile, chunk_size,
                           show_progress = interactive(),
                           bar = rows_progress(nrow(X), show_progress)) {
  m <- nrow(X)
  mean <- lower <- upper <- rep(NA_real_, m)
  pieces <- if (type == 2L) vector("list", m)
  on.exit(bar$done(), add = TRUE)
  for (start in seq(1, m, by = min(chunk_size, m))) {
    # in double arithmetic: an integer chunk_size near .Machine$integer.max
    # would overflow
    idx <- start:min(start - 1 + min(chunk_size, m), m)
    res <- tpx_predict_control_cpp(object, X[idx, , drop = FALSE], alpha, type, score_quantile,
                                   progress = bar$from(start - 1),
                                   local = object[["predict_local", exact = TRUE]],
                                   store = factor_store(object), budget = factor_budget(object))
    mean[idx] <- res$mean
    if (type == 2L) {
      pieces[idx] <- res$intervals
      lower[idx] <- vapply(res$intervals, function(r) if (nrow(r)) min(r[, 1L]) else NA_real_, 0)
      upper[idx] <- vapply(res$intervals, function(r) if (nrow(r)) max(r[, 2L]) else NA_real_, 0)
    } else if (type != 0L) {
      lower[idx] <- res$lower
      upper[idx] <- res$upper
    }
  }
  list(mean = mean, lower = lower, upper = upper, pieces = pieces)
}

# Ends this close still make an interval, as in the native union.
interval_tolerance <- 1e-12

empty_pieces <- function() {
  matrix(numeric(0), 0L, 2L, dimnames = list(NULL, c("lower", "upper")))
}

# print()'s line on the factor an exact fit's intervals need (a local fit
# says what it keeps in its model line).
interval_factor_line <- function(x) {
  if (inherits(x, "tpx_local")) return(character(0))
  st <- factor_state(x)
  if (st$kept) {
    return(sprintf(paste0("Factor kept for intervals: %s (intervals and se.fit at new rows ",
                          "factorise nothing)"), format_bytes(st$bytes)))
  }
  if (st$will_keep) {
    return(sprintf(paste0("Factor for intervals: none in this session yet; the first call ",
                          "with intervals makes it (%s) and keeps it"), format_bytes(st$bytes)))
  }
  sprintf("Factor for intervals not kept: %s; every call with intervals factorises", st$why)
}
