#' Leave-one-out fitted values of a TPX fit
#'
#' The fitted value of a training row is its leave-one-out prediction: the
#' model's prediction at that row when the row itself is left out of the
#' training set (with the hyperparameters of the full fit). These are honest
#' out-of-sample figures, unlike `predict(fit)`, which predicts the training
#' rows with the full model and nearly interpolates them when the nugget is
#' small.
#'
#' @param object A fit from [tpx()].
#' @param ... Unused.
#' @return A numeric vector named like the training rows; with
#'   `na.action = na.exclude` padded with `NA` for the dropped rows.
#' @seealso [residuals.tpx()]
#' @examples
#' fit <- tpx(mpg ~ wt + hp, data = mtcars)
#' head(fitted(fit))
#' @export
fitted.tpx <- function(object, ...) {
  f <- stats::setNames(as.numeric(object$LOO_pred), object$row_names)
  stats::napredict(object$na.action, f)
}
