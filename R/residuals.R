#' Leave-one-out residuals of a TPX fit
#'
#' Observed response minus the leave-one-out prediction of every training
#' row (see [fitted.tpx()]).
#'
#' @param object A fit from [tpx()].
#' @param ... Unused.
#' @return A numeric vector named like the training rows; with
#'   `na.action = na.exclude` padded with `NA` for the dropped rows.
#' @seealso [fitted.tpx()]
#' @examples
#' fit <- tpx(mpg ~ wt + hp, data = mtcars)
#' sqrt(mean(residuals(fit)^2))  # leave-one-out RMSE
#' @export
residuals.tpx <- function(object, ...) {
  r <- stats::setNames(as.numeric(object$y_train) - as.numeric(object$LOO_pred),
                       object$row_names)
  stats::naresid(object$na.action, r)
}
