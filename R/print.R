#' Print a TPX fit
#'
#' Shows the size of the data, the hyperparameters (and whether the length
#' scale and the nugget were searched), the largest input weights and the
#' leave-one-out RMSE and \eqn{R^2}, and, when the compiled search reports
#' it, how many evaluations the search made, why it stopped and how long it
#' took, with a note when it stopped at its evaluation cap
#' ([tpx_control()]).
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
  cat("TPX kernel regression\n")
  if (!is.null(x$call)) cat("Call: ", deparse1(x$call), "\n", sep = "")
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
  cat(search_lines(x$search, x$control), sep = "\n")
  invisible(x)
}

# What the search reported about itself (element `search`: `evaluations`,
# `stop_reason`, `elapsed` seconds; after a subsample search also
# `subsample`, `refine` and `rows`), with a note when it stopped at its cap;
# nothing when the fit carries no such report.
search_lines <- function(search, control) {
  if (is.null(search)) return(character(0))
  two_stage <- !is.null(search$subsample)
  parts <- c(
    if (!is.null(search$evaluations)) {
      if (two_stage) {
        sprintf("subsample of %d rows, then %d evaluations on all %d rows",
                as.integer(search$subsample), as.integer(search$evaluations),
                as.integer(search$rows))
      } else {
        sprintf("%d evaluations", as.integer(search$evaluations))
      }
    },
    if (!is.null(search$elapsed)) sprintf("%.3g s", as.numeric(search$elapsed)),
    if (!is.null(search$stop_reason)) sprintf("stopped: %s", search$stop_reason)
  )
  out <- sprintf("Search: %s", paste(parts, collapse = ", "))
  # the short budget on all rows that the large-data rule chose is spent by design
  knob <- if (two_stage) "refine" else "maxeval"
  if (search_at_cap(search, control) && !(two_stage && is.null(control$refine))) {
    cap <- if (is.null(control)) "its" else
      sprintf("its cap of %d", if (two_stage) search$refine else control$maxeval)
    out <- c(out, sprintf(paste0("Note: the search stopped at %s evaluations and may ",
                                 "not have converged; raise tpx_control(%s =)."), cap, knob))
  }
  out
}

# The compiled search names the stop at its cap "max_evaluations".
search_at_cap <- function(search, control) {
  identical(as.character(search$stop_reason), "max_evaluations")
}

print_core <- function(x, digits) {
  fmt <- function(v) format(signif(v, digits))
  cat(sprintf("n = %d training rows, p = %d inputs (%s), noise = %s\n",
              nrow(x$X_train), length(x$w), scaling_note(x), x$noise))
  cat(sprintf("theta  = %s (%s)\n", fmt(x$theta), theta_origin(x)))
  cat(sprintf("nugget = %s (%s)\n", fmt(x$nugget), nugget_origin(x)))
  cat(sprintf("q      = %s (%s)\n", fmt(x$q),
              if (is.null(x$settings$q)) "default" else "given"))
}

scaling_note <- function(x) {
  k <- if (is.null(x$scaling)) 0L else sum(x$scaling$scale != 1 | x$scaling$center != 0)
  if (k == 0L) "unscaled" else sprintf("%d scaled", k)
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
