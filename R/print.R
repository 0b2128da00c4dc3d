#' Print a TPX fit
#'
#' Shows the call (its single numbers to `digits` significant digits), the
#' size of the data, the hyperparameters (and whether the length
#' scale and the nugget were searched), the largest input weights and the
#' leave-one-out RMSE and \eqn{R^2}, and, when the compiled search reports
#' it, how many evaluations the search made, why it stopped and how long it
#' took (elapsed seconds and, for fits that recorded them, the CPU seconds
#' of all threads: on a busy machine the first can be several times the
#' second), and where it ran (linear-algebra path, kernels, threads: see
#' [tpx_sitrep()]), and whether an exact fit holds the factor its intervals
#' need in this session (see [predict.tpx()]). A note says when the search reached its evaluation cap
#' ([tpx_control()]) while the second half of its evaluations still lowered
#' the leave-one-out mean squared error by more than 3%: then more
#' evaluations would change the fit. A search that reached its cap after
#' settling gets no note. Rows dropped for missing values are counted, as
#' [stats::summary.lm()] counts them, and a note says when the fit had to
#' leave the hyperparameters its search found (see the section Fallback of
#' [tpx()]).
#'
#' @param x A fit from [tpx()].
#' @param digits Significant digits to show.
#' @param max_weights How many of the largest input weights to list.
#' @param ... Unused.
#' @return `x`, invisibly.
#' @seealso [summary.tpx()]
#' @examples
#' fit <- tpx(mpg ~ wt + hp + disp, data = mtcars)
#' print(fit, max_weights = 2)
#' @export
print.tpx <- function(x, digits = max(3L, getOption("digits") - 3L),
                      max_weights = 6L, ...) {
  if (is_legacy_local(x)) return(invisible(print(as_local_fit(x), digits, max_weights)))
  check_tpx_object(x)
  cat("TPX kernel regression\n")
  if (!is.null(x$call)) cat("Call: ", deparse1(rounded_call(x$call, digits)), "\n", sep = "")
  print_core(x, digits)
  w <- sort(x$w, decreasing = TRUE)
  shown <- utils::head(w, max_weights)
  cat(if (length(w) > length(shown)) sprintf("Largest input weights (%d of %d):\n",
                                             length(shown), length(w))
      else "Input weights:\n")
  print(signif(shown, digits))
  st <- loo_stats(x)
  cat(sprintf("Leave-one-out RMSE: %s   R-squared: %s\n",
              format(signif(st$rmse, digits)), format(signif(st$r2, digits))))
  model <- model_line(x)
  if (length(model)) cat(model, sep = "\n")
  cat(search_lines(x$search, x$control), sep = "\n")
  cat(scores_line(x), sep = "\n")
  fallback <- fallback_lines(x[["fallback", exact = TRUE]], x)
  if (length(fallback)) cat(fallback, sep = "\n")
  cat(linalg_line(x$linalg), sep = "\n")
  cat(interval_factor_line(x), sep = "\n")
  invisible(x)
}

# The call with its single numbers to `digits` significant digits, as a
# tuning grid's values such as 0.0316227766016838 read best.
rounded_call <- function(call, digits) {
  if (!is.call(call)) return(call)
  for (k in seq_along(call)[-1L]) {
    v <- call[[k]]
    if (is.double(v) && length(v) == 1L && is.finite(v)) call[[k]] <- signif(v, digits)
  }
  call
}

# Lines for print() and summary() on which model ran: none for the exact one.
model_line <- function(x) UseMethod("model_line")
model_line.default <- function(x) character(0)

# What the search reported about itself (element `search`: `evaluations`,
# `grid`, `stop_reason`, `elapsed` and `cpu` seconds, `value`, `earlier_best`; after a
# subsample search also `subsample`, `refine` and `rows`), with a note when it
# stopped at its cap while still improving; nothing when the fit carries no
# such report.
search_lines <- function(search, control) {
  if (is.null(search)) return(character(0))
  n <- search$evaluations
  grid <- if (is.null(search$grid)) 0L else as.integer(search$grid)
  two_stage <- !is.null(search$subsample)
  parts <- c(
    if (!is.null(n) && two_stage && n == 0) {
      sprintf("subsample of %d rows, its hyperparameters kept for all %d rows",
              as.integer(search$subsample), as.integer(search$rows))
    } else if (!is.null(n) && two_stage) {
      sprintf("subsample of %d rows, then %d evaluations on all %d rows",
              as.integer(search$subsample), as.integer(n), as.integer(search$rows))
    } else if (!is.null(n) && grid > 0L) {
      sprintf("%d evaluations (%d on the grid, %d by the minimiser)", as.integer(n), grid,
              as.integer(n) - grid)
    } else if (!is.null(n)) sprintf("%d evaluations", as.integer(n)),
    search_time(search),
    if (!is.null(search$stop_reason)) sprintf("stopped: %s", search$stop_reason)
  )
  out <- sprintf("Search: %s", paste(parts, collapse = ", "))
  gain <- cap_gain(search)
  # the short budget on all rows that the large-data rule chose is spent by design
  if (!is.na(gain) && !(two_stage && is.null(control$refine))) {
    knob <- if (two_stage) "refine" else "maxeval"
    cap <- if (is.null(control)) "its cap" else
      sprintf("its cap of %d minimiser evaluations",
              as.integer(if (two_stage) search$refine else control$maxeval))
    out <- c(out, if (is.finite(gain)) {
      sprintf(paste0("Note: the search reached %s while still improving (the leave-one-out ",
                     "error fell %.2g%% over the second half of them); raise tpx_control(%s =)."),
              cap, 100 * gain, knob)
    } else {
      sprintf("Note: the search stopped at %s and may not have converged; raise tpx_control(%s =).",
              cap, knob)
    })
  }
  out
}

# Elapsed (wall-clock) seconds and, when the fit recorded them, the CPU
# seconds of all threads: more CPU than elapsed means threads, less means
# the machine was busy with other work.
search_time <- function(search) {
  if (is.null(search$elapsed)) return(NULL)
  elapsed <- sprintf("%.3g s elapsed", as.numeric(search$elapsed))
  if (is.null(search$cpu)) return(elapsed)
  sprintf("%s (%.3g s CPU)", elapsed, as.numeric(search$cpu))
}

# The second half of the minimiser's evaluations in a search that reaches its
# cap must lower the leave-one-out mean squared error by more than this
# fraction for more evaluations to matter. Below it (the README's, the
# vignette's, iris and the help's mtcars fits: at most 1.9%), a cap of 400
# instead of 100 moved the leave-one-out RMSE by at most 0.13%; mpg ~ . on
# mtcars (6.5%) gained 2%.
cap_gain_tolerance <- 0.03

# For a search stopped at its cap (the compiled search names that stop
# "max_evaluations"): the relative fall of the objective over the second half
# of the minimiser's evaluations when above the tolerance, Inf when the fit
# does not carry the figures, NA when the cap did not matter.
cap_gain <- function(search) {
  if (!identical(as.character(search$stop_reason), "max_evaluations")) return(NA_real_)
  before <- search$earlier_best
  after <- search$value
  if (is.null(before) || is.null(after)) return(Inf)
  if (!is.finite(before) || !is.finite(after)) return(if (is.finite(after)) Inf else NA_real_)
  gain <- (before - after) / max(abs(after), .Machine$double.xmin)
  if (gain > cap_gain_tolerance) gain else NA_real_
}

print_core <- function(x, digits) {
  fmt <- function(v) format(signif(v, digits))
  cat(sprintf("n = %d training rows, p = %d inputs (%s), noise = %s\n",
              nrow(x$X_train), length(x$w), scaling_note(x), x$noise))
  cat(missing_line(x$na.action))
  cat(sprintf("theta  = %s (%s)\n", fmt(x$theta), theta_origin(x)))
  cat(sprintf("nugget = %s (%s)\n", fmt(x$nugget), nugget_origin(x)))
  cat(sprintf("q      = %s (%s)\n", fmt(x$q),
              if (is.null(x$settings$q)) "default" else "given"))
}

# What the fit did where the searched hyperparameters failed on all rows
# (element `fallback`: `start_theta`, `theta_searched`, `nugget_searched`,
# `reason`); nothing when it did not have to.
fallback_lines <- function(fallback, x) {
  if (!is.list(fallback)) return(character(0))
  num <- function(v) format(signif(v, 4L))
  c(if (isTRUE(is.finite(fallback$start_theta))) {
    sprintf(paste0("Note: every evaluation on all rows failed near the subsample's theta = %s ",
                   "(at that length scale a row far from the others keeps no kernel weight ",
                   "outside itself); the search on all rows restarted from a larger theta."),
            num(fallback$start_theta))
  },
  if (isTRUE(is.finite(fallback$theta_searched))) {
    sprintf(paste0("Note: the statistics failed at the searched theta = %s, nugget = %s (%s); ",
                   "the fit uses theta = %s, nugget = %s instead, the first that work ",
                   "(doubling theta, then raising the nugget tenfold)."),
            num(fallback$theta_searched), num(fallback$nugget_searched),
            fallback$reason, num(x$theta), num(x$nugget))
  })
}

# Which scores the intervals take when predict() is not told, and why.
scores_line <- function(x) {
  ch <- x[["scores_choice", exact = TRUE]]
  if (!is.list(ch) || !is.character(ch$scores)) return(character(0))
  opt <- getOption("tpx.scores", "constant")
  if (identical(opt, "auto")) {
    sprintf("Interval scores: %s, chosen for %s", ch$scores, ch$reason)
  } else {
    sprintf("Interval scores: %s by default (scores = \"auto\" takes %s, for %s)",
            if (is.character(opt)) opt[1L] else "constant", ch$scores, ch$reason)
  }
}

# Rows that na.action dropped, said as summary.lm() says it.
missing_line <- function(na_action) {
  if (!length(na_action)) return(character(0))
  sprintf("  (%s)\n", stats::naprint(na_action))
}

scaling_note <- function(x) {
  k <- if (is.null(x$scaling)) 0L else sum(x$scaling$scale != 1 | x$scaling$center != 0)
  ranked <- sum(!vapply(x$scaling$transform, is.null, NA))
  if (k == 0L) "unscaled" else if (ranked) sprintf("%d scaled, %d of them ranked", k, ranked) else
    sprintf("%d scaled", k)
}

theta_origin <- function(x) {
  s <- x$settings
  if (is.null(s)) return("unknown")
  if (!isTRUE(s$fit_theta)) return("given")
  if (is_given(s$theta)) "searched from the given start" else "searched"
}

nugget_origin <- function(x) {
  s <- x$settings
  if (is.null(s)) return("unknown")
  if (is_given(s$nugget)) "given" else if (isTRUE(s$noise)) "searched" else
    "default for noise = FALSE"
}

is_given <- function(v) !is.null(v) && !is.na(v)

# Leave-one-out residuals and their summary figures.
loo_stats <- function(x) {
  y <- as.numeric(x$y_train)
  r <- y - as.numeric(x$LOO_pred)
  rss <- sum(r^2)
  list(residuals = r, rmse = sqrt(mean(r^2)),
       r2 = 1 - rss / sum((y - mean(y))^2))
}

#' @export
print.tpx_reg <- function(x, ...) {
  parsnip::print_model_spec(x, desc = "TPX kernel regression", ...)
}
