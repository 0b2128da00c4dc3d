# The base R generics for a TPX fit, each a line or two over the fit object.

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
