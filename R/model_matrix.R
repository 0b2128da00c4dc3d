#' Input matrix of a TPX fit
#'
#' The training inputs as the model sees them: one column per input (0/1
#' columns for factor levels, the basis columns of terms such as `poly()`),
#' centred and scaled when the fit scales them (see the Scaling section of
#' [tpx()]). Unlike [stats::model.matrix.lm()] there is no intercept column.
#'
#' @param object A fit from [tpx()].
#' @param ... Unused.
#' @return A numeric matrix with one row per training row used by the fit.
#' @seealso [tpx()]
#' @examples
#' fit <- tpx(mpg ~ poly(wt, 2) + hp, data = mtcars)
#' head(model.matrix(fit))
#' @export
model.matrix.tpx <- function(object, ...) {
  X <- object$X_train
  dimnames(X) <- list(object$row_names, object$input_names)
  X
}
