# broom's verbs for a TPX fit: tidy() and glance() (augment() is augment.R).

#' @importFrom generics tidy
#' @export
generics::tidy

#' Tidy a TPX fit
#'
#' The hyperparameters of a fit as a data frame, in the manner of broom: one
#' row per input weight (`term` `"w.<column>"`), then `theta`, `nugget` and
#' `q`.
#'
#' @param x A fit from [tpx()].
#' @param ... Unused.
#' @return A tibble with columns `term` and `estimate`.
#' @seealso [glance.tpx()], [augment.tpx()], [coef.tpx()]
#' @examples
#' fit <- tpx(mpg ~ wt + hp, data = mtcars)
#' tidy(fit)
#' @export
tidy.tpx <- function(x, ...) {
  check_tpx_object(x)
  tibble::tibble(term = c(paste0("w.", names(x$w)), "theta", "nugget", "q"),
                 estimate = unname(c(x$w, x$theta, x$nugget, x$q)))
}

#' @importFrom generics glance
#' @export
generics::glance

#' One-row summary of a TPX fit
#'
#' @param x A fit from [tpx()].
#' @param ... Unused.
#' @return A one-row tibble: `nobs` (training rows), `p` (input columns),
#'   `loo_rmse` and `loo_r_squared` (leave-one-out RMSE and \eqn{R^2}),
#'   `coverage` (the honest estimate of the coverage of the
#'   `"prediction"` interval when the fit carries one, else `NA`),
#'   `evaluations` and `stop_reason` (what the search reported about itself,
#'   `NA` when the fit carries no such report).
#' @seealso [tidy.tpx()], [augment.tpx()], [summary.tpx()]
#' @examples
#' glance(tpx(mpg ~ wt + hp, data = mtcars))
#' @export
glance.tpx <- function(x, ...) {
  check_tpx_object(x)
  st <- loo_stats(x)
  s <- x$search
  tibble::tibble(
    nobs = nobs.tpx(x),
    p = length(x$w),
    loo_rmse = st$rmse,
    loo_r_squared = st$r2,
    coverage = if (is.null(x$honest_coverage)) NA_real_ else as.numeric(x$honest_coverage),
    evaluations = if (is.null(s$evaluations)) NA_integer_ else as.integer(s$evaluations),
    stop_reason = if (is.null(s$stop_reason)) NA_character_ else as.character(s$stop_reason)
  )
}
