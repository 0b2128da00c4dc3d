#' Fitted values of a TPX fit
#'
#' `type = "in_sample"` (the default) gives the full model's prediction at
#' each training row, the same values as `predict(fit)`. The nugget makes the
#' model a smoother: it does not pass through the training responses, and the
#' larger the nugget the further it stays from them. `type = "loo"` gives
#' each row's leave-one-out prediction instead: the model's prediction at
#' that row when the row itself is left out (with the hyperparameters of the
#' full fit), which the fit computed in closed form while tuning.
#'
#' @param object A fit from [tpx()].
#' @param type `"in_sample"` or `"loo"`.
#' @param ... Unused.
#' @return A numeric vector named like the training rows; with
#'   `na.action = na.exclude` padded with `NA` for the dropped rows.
#' @seealso [residuals.tpx()], [predict.tpx()]
#' @examples
#' fit <- tpx(mpg ~ wt + hp, data = mtcars)
#' head(cbind(in_sample = fitted(fit), loo = fitted(fit, type = "loo")))
#' @export
fitted.tpx <- function(object, type = c("in_sample", "loo"), ...) {
  type <- rlang::arg_match(type)
  check_tpx_object(object)
  f <- if (type == "loo") {
    stats::setNames(as.numeric(object$LOO_pred), object$row_names)
  } else {
    stats::predict(object)
  }
  stats::napredict(object$na.action, f)
}
