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
