#' Residuals of a TPX fit
#'
#' Observed response minus the fitted value of every training row:
#' in-sample (`type = "in_sample"`, the default) or leave-one-out
#' (`type = "loo"`); see [fitted.tpx()]. The leave-one-out residuals are the
#' honest ones for judging the fit; the in-sample ones are smaller, the more
#' so the smaller the nugget.
#'
#' @param object A fit from [tpx()].
#' @param type `"in_sample"` or `"loo"`.
#' @param ... Unused.
#' @return A numeric vector named like the training rows; with
#'   `na.action = na.exclude` padded with `NA` for the dropped rows.
#' @seealso [fitted.tpx()]
#' @examples
#' fit <- tpx(mpg ~ wt + hp, data = mtcars)
#' sqrt(mean(residuals(fit, type = "loo")^2))  # leave-one-out RMSE
#' @export
residuals.tpx <- function(object, type = c("in_sample", "loo"), ...) {
  type <- rlang::arg_match(type)
  check_tpx_object(object)
  y <- stats::setNames(as.numeric(object$y_train), object$row_names)
  f <- if (type == "loo") as.numeric(object$LOO_pred) else stats::predict(object)
  stats::naresid(object$na.action, y - f)
}
