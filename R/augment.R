#' @importFrom generics augment
#' @export
generics::augment

#' Add predictions of a TPX fit to data
#'
#' In the manner of broom: the rows of `newdata` (or of `data`, or of the
#' fit's model frame when neither is given) with the columns `.fitted`,
#' `.se.fit` (the predictive standard deviation of [predict.tpx()]),
#' `.resid` when the response is present, and `.lower` and `.upper` when an
#' interval is asked for. Without `newdata` the fitted values are the
#' in-sample ones (see [fitted.tpx()]).
#'
#' Without `newdata` and `data`, the rows are those the fit used, with the
#' columns of its model frame: the response and the variables of the
#' formula (terms such as `poly(x, 2)` as matrix columns), or, for fits
#' from a matrix or a recipe, the response and the input columns before
#' scaling.
#'
#' @param x A fit from [tpx()].
#' @param newdata New rows to predict, as for [predict.tpx()].
#' @param data The training data, to which the in-sample predictions are
#'   added when `newdata` is not given; rows dropped by `na.action` get `NA`.
#' @param interval,level As for [predict.tpx()]; `"none"` (default) adds no
#'   interval columns.
#' @param ... Unused.
#' @return A tibble.
#' @seealso [tidy.tpx()], [glance.tpx()]
#' @examples
#' fit <- tpx(mpg ~ wt + hp, data = mtcars[1:24, ])
#' augment(fit)
#' augment(fit, newdata = mtcars[25:32, ], interval = "prediction")
#' @export
augment.tpx <- function(x, newdata = NULL, data = NULL,
                        interval = c("none", "prediction", "jackknife", "band",
                                     "hull", "union"),
                        level = 0.95, ...) {
  interval <- rlang::arg_match(interval)
  check_tpx_object(x)
  if (is.null(newdata)) {
    p <- predict_matrix(x, NULL, interval, level)
    if (is.null(data)) {
      base <- model_frame(x)
    } else {
      p <- stats::napredict(x$na.action, p)
      base <- as.data.frame(data)
    }
    if (nrow(base) != nrow(p)) {
      stop(sprintf("'data' has %d row(s) but the fit has %d; pass the data the fit used",
                   nrow(base), nrow(p)), call. = FALSE)
    }
  } else {
    p <- predict_matrix(x, newdata, interval, level)
    base <- as.data.frame(newdata)
  }
  out <- tibble::as_tibble(base)
  if (.row_names_info(base) > 0L) out <- tibble::add_column(out, .rownames = rownames(base), .before = 1L)
  out$.fitted <- unname(p[, "fit"])
  out$.se.fit <- unname(p[, "se.fit"])
  y <- response_values(x, base)
  if (!is.null(y)) out$.resid <- y - out$.fitted
  if (interval != "none") {
    out$.lower <- unname(p[, "lwr"])
    out$.upper <- unname(p[, "upr"])
  }
  out
}

# The rows the fit used, as a data frame: the model frame of a formula fit,
# otherwise the response and the unscaled inputs.
model_frame <- function(x) {
  if (!is.null(x$model)) {
    frame <- x$model
    attr(frame, "terms") <- NULL
    return(frame)
  }
  X <- x$X_train
  if (!is.null(x$scaling)) {
    X <- sweep(sweep(X, 2L, x$scaling$scale, "*"), 2L, x$scaling$center, "+")
    X <- unapply_transform(X, x$scaling$transform)
  }
  frame <- data.frame(as.numeric(x$y_train), X, check.names = FALSE)
  names(frame) <- c(x$response_name, x$input_names)
  rownames(frame) <- make.unique(x$row_names)
  frame
}

predict_matrix <- function(x, newdata, interval, level) {
  p <- stats::predict(x, newdata, interval = interval, level = level, se.fit = TRUE)
  fit <- if (is.null(dim(p$fit))) cbind(fit = p$fit) else p$fit
  cbind(fit, se.fit = p$se.fit)
}

# The response of the rows of `data`, when it can be had from them.
response_values <- function(x, data) {
  if (x$response_name %in% names(data)) return(as.numeric(data[[x$response_name]]))
  if (is.null(x$terms)) return(NULL)
  lhs <- tryCatch(eval(x$terms[[2L]], data, environment(x$terms)), error = function(e) NULL)
  if (is.numeric(lhs) && length(lhs) == nrow(data)) as.numeric(lhs) else NULL
}
