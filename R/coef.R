#' Hyperparameters of a TPX fit
#'
#' @param object A fit from [tpx()].
#' @param ... Unused.
#' @return A named numeric vector: `theta`, `nugget`, `q`, then the input
#'   weights as `w.<column>`.
#' @examples
#' fit <- tpx(mpg ~ wt + hp, data = mtcars)
#' coef(fit)
#' @export
coef.tpx <- function(object, ...) {
  check_tpx_object(object)
  c(theta = object$theta, nugget = object$nugget, q = object$q, w = object$w)
}
