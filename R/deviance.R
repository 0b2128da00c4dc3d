#' Leave-one-out sum of squares of a TPX fit
#'
#' The sum of squared leave-one-out residuals, the quantity the fit's search
#' minimises (divided by n). Unlike `deviance()` for `lm` fits it is not the
#' in-sample residual sum of squares: the nugget makes the model a smoother
#' whose in-sample residuals depend on it, so the leave-one-out sum is the
#' one that measures the fit.
#'
#' @param object A fit from [tpx()].
#' @param ... Unused.
#' @return A number: `sum(residuals(object, type = "loo")^2)` over the rows
#'   used by the fit.
#' @seealso [sigma.tpx()], [residuals.tpx()]
#' @examples
#' fit <- tpx(mpg ~ wt + hp, data = mtcars)
#' deviance(fit)
#' @export
deviance.tpx <- function(object, ...) {
  sum((as.numeric(object$y_train) - as.numeric(object$LOO_pred))^2)
}
