#' Summarise a TPX fit
#'
#' Everything [print.tpx()] shows, all input weights, the distribution of the
#' scores and the estimated coverage of the `"band"` intervals at common
#' levels, and what the search reported about itself when the fit carries
#' that (see [print.tpx()]).
#'
#' The band's multiplier at a level is the
#' \eqn{\lceil (n+1) \cdot level \rceil}{ceiling((n + 1) * level)}-th
#' smallest score. For a fit with cross-fitted scores (`calibrate = TRUE`,
#' see [tpx()]) the coverage is estimated honestly: the multiplier from one
#' half's scores, the share of the other half's scores not above it, both
#' ways averaged. No score then judges a band it helped to set, and no
#' residual comes from hyperparameters tuned on its own row. The column
#' `plain` shows what the band from the plain leave-one-out scores would
#' cover, judged by the cross-fitted scores: how much the uncalibrated
#' intervals fall short. For a fit with plain scores only the in-sample
#' share of scores not above the multiplier is available; it always shows
#' about the nominal level and is marked as optimistic.
#'
#' For the adaptive scores (`predict(scores = "adaptive")`) the same
#' estimate is shown, and a conditional check: the training rows are split
#' into thirds by their fitted local scale, and each third's coverage at
#' `conditional_level` is estimated in the same way for the constant and the
#' adaptive scores. Constant scores that cover too little in the high third
#' and too much in the low one mean the noise varies; adaptive scores should
#' be near the level in each third.
#'
#' @param object A fit from [tpx()].
#' @param levels Levels at which to report the band's coverage.
#' @param conditional_level Level of the coverage by thirds of the local scale.
#' @param x A `"summary.tpx"` object.
#' @param digits Significant digits to show.
#' @param ... Unused.
#' @return `summary()` returns an object of class `"summary.tpx"`, a list
#'   with `call`, `n`, `p`, `noise`, `na.action` (the rows dropped for
#'   missing values, as in the fit), `coefficients` (theta, nugget, q),
#'   `weights` (sorted decreasingly), `loo_rmse`, `loo_r_squared`,
#'   `loo_residuals` (their quantiles), `scores` (quantiles of the scores)
#'   `calibration` and `coverage` (a data frame with columns `level`,
#'   `multiplier` and `coverage`, plus `plain` for cross-fitted fits) and
#'   `local` (`NULL` when the fit has no adaptive scores, else a list with
#'   the `bandwidth`, the adaptive scores' `coverage` as above,
#'   `conditional`, a data frame of the thirds with their median `scale` and
#'   the coverage of the `constant` and `adaptive` scores, and
#'   `conditional_level`), `search`, `control` and `fallback` (the lines
#'   of the note on a fallback, see [tpx()], empty without one). Its print
#'   method returns it invisibly.
#' @seealso [print.tpx()], [predict.tpx()]
#' @examples
#' fit <- tpx(mpg ~ wt + hp, data = mtcars)
#' summary(fit)
#' @export
summary.tpx <- function(object, levels = c(0.5, 0.8, 0.9, 0.95), conditional_level = 0.9,
                        ...) {
  if (is_legacy_local(object)) return(summary(as_local_fit(object), levels, conditional_level))
  if (!checkmate::test_numeric(levels, lower = 0, upper = 1, any.missing = FALSE,
                               min.len = 1L) || any(levels <= 0 | levels >= 1)) {
    stop("'levels' must be numbers strictly between 0 and 1, such as c(0.8, 0.9)",
         call. = FALSE)
  }
  if (!is_open_unit(conditional_level)) {
    stop("'conditional_level' must be a single number strictly between 0 and 1, such as 0.9",
         call. = FALSE)
  }
  check_tpx_object(object)
  st <- loo_stats(object)
  scores <- as.numeric(object$scores)
  mult <- vapply(levels, function(l) band_multiplier(scores, l), numeric(1))
  calibration <- if (is.null(object$calibration)) "plain" else object$calibration
  coverage <- if (identical(calibration, "cross-fitted")) {
    hc <- honest_coverage(object, levels)
    data.frame(level = levels, multiplier = mult, coverage = hc$coverage, plain = hc$plain)
  } else {
    data.frame(level = levels, multiplier = mult,
               coverage = vapply(mult, function(m) mean(scores <= m), numeric(1)))
  }
  probs <- c(0, 0.25, 0.5, 0.75, 0.9, 1)
  structure(list(
    call = object$call,
    n = nrow(object$X_train),
    p = length(object$w),
    noise = object$noise,
    na.action = object$na.action,
    scaling = scaling_note(object),
    coefficients = c(theta = object$theta, nugget = object$nugget, q = object$q),
    theta_origin = theta_origin(object),
    nugget_origin = nugget_origin(object),
    weights = sort(object$w, decreasing = TRUE),
    loo_rmse = st$rmse,
    loo_r_squared = st$r2,
    loo_residuals = stats::quantile(st$residuals, probs, names = TRUE),
    scores = stats::quantile(scores, probs, na.rm = TRUE, names = TRUE),
    calibration = calibration,
    coverage = coverage,
    local = local_scale_coverage(object, levels, conditional_level),
    search = object$search,
    control = object$control,
    fallback = fallback_lines(object[["fallback", exact = TRUE]], object),
    model = model_line(object)
  ), class = "summary.tpx")
}

#' @rdname summary.tpx
#' @export
print.summary.tpx <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  fmt <- function(v) format(signif(v, digits))
  cat("TPX kernel regression\n")
  if (!is.null(x$call)) cat("Call: ", deparse1(x$call), "\n", sep = "")
  cat(sprintf("n = %d training rows, p = %d inputs (%s), noise = %s\n", x$n, x$p,
              x$scaling, x$noise))
  cat(missing_line(x$na.action))
  cat(sprintf("theta  = %s (%s)\n", fmt(x$coefficients[["theta"]]), x$theta_origin))
  cat(sprintf("nugget = %s (%s)\n", fmt(x$coefficients[["nugget"]]), x$nugget_origin))
  cat(sprintf("q      = %s\n", fmt(x$coefficients[["q"]])))
  if (length(x$model)) cat(x$model, sep = "\n")
  cat("\nInput weights:\n")
  print(signif(x$weights, digits))
  cat("\nLeave-one-out residuals:\n")
  print(signif(x$loo_residuals, digits))
  cat(sprintf("Leave-one-out RMSE: %s   R-squared: %s\n", fmt(x$loo_rmse),
              fmt(x$loo_r_squared)))
  honest <- identical(x$calibration, "cross-fitted")
  cat(if (honest) "\nCross-fitted scores (|residual at the other half's tuning| / sd):\n" else
    "\nLeave-one-out scores (|residual| / sd):\n")
  print(signif(x$scores, digits))
  cat(if (honest) "\nBand intervals, coverage estimated across the halves (plain: without calibration):\n" else
    if (length(x$model)) "\nBand intervals, coverage of the blocks' leave-out scores:\n" else
    "\nBand intervals, in-sample coverage (optimistic: plain scores, calibrate = FALSE):\n")
  cov <- x$coverage
  cov[-1] <- lapply(cov[-1], signif, digits)
  print(cov, row.names = FALSE)
  if (!is.null(x$local)) print_local_coverage(x$local, honest, digits)
  search <- search_lines(x$search, x$control)
  if (length(search)) cat("", search, sep = "\n")
  if (length(x$fallback)) cat(x$fallback, sep = "\n")
  invisible(x)
}

print_local_coverage <- function(local, honest, digits) {
  cat(sprintf("\nAdaptive scores (local scale bandwidth %s), %s:\n",
              format(signif(local$bandwidth, digits)),
              if (honest) "coverage estimated across the halves" else "in-sample coverage (optimistic)"))
  cov <- local$coverage
  cov[-1] <- lapply(cov[-1], signif, digits)
  print(cov, row.names = FALSE)
  cat(sprintf("Coverage at %s by thirds of the local scale:\n", format(local$conditional_level)))
  cond <- local$conditional
  cond[-1] <- lapply(cond[-1], signif, digits)
  print(cond, row.names = FALSE)
}
