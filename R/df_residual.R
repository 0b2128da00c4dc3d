#' Residual degrees of freedom: not defined for a TPX fit
#'
#' A kernel regression has no residual degrees of freedom in the sense of
#' [stats::df.residual()]: its intervals come from the leave-one-out scores,
#' not from a t distribution. `df.residual()` of a fit is therefore an error
#' saying so, rather than a silent `NULL`; use [nobs.tpx()] for the number
#' of rows and [predict.tpx()] for intervals.
#'
#' @param object A fit from [tpx()].
#' @param ... Unused.
#' @return Does not return.
#' @export
df.residual.tpx <- function(object, ...) {
  stop("a TPX fit has no residual degrees of freedom: its intervals come from ",
       "leave-one-out scores, not a t distribution; see predict(fit, interval = \"prediction\")",
       call. = FALSE)
}
