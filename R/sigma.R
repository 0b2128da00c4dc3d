#' Residual standard deviation of a TPX fit
#'
#' The model has no residual variance parameter, so `sigma()` returns an
#' estimate of the typical size of its prediction error instead: the
#' leave-one-out root mean squared error,
#' \eqn{\sqrt{\frac1n \sum_i (y_i - \hat y_{(-i)})^2}}{sqrt(mean((y - loo)^2))}.
#' It is somewhat optimistic, since the hyperparameters were tuned to make it
#' small; held-out rows give a fairer figure.
#'
#' @param object A fit from [tpx()].
#' @param ... Unused.
#' @return A single number.
#' @seealso [residuals.tpx()]
#' @examples
#' sigma(tpx(mpg ~ wt + hp, data = mtcars))
#' @export
sigma.tpx <- function(object, ...) {
  check_tpx_object(object)
  loo_stats(object)$rmse
}
