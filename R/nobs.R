#' Number of observations of a TPX fit
#'
#' @param object A fit from [tpx()].
#' @param ... Unused.
#' @return The number of training rows the fit used (rows dropped by
#'   `na.action` are not counted).
#' @examples
#' nobs(tpx(mpg ~ wt + hp, data = mtcars))
#' @export
nobs.tpx <- function(object, ...) {
  check_tpx_object(object)
  nrow(object$X_train)
}
