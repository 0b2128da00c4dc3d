#' @importFrom generics augment
#' @export
generics::augment

#' Add predictions of a TPX fit to data
#'
#' In the manner of broom: the rows of `newdata` (or of `data`, or the
#' training response when neither is given) with the columns `.fitted`,
#' `.resid` when the response is present, and `.lower` and `.upper` when an
#' interval is asked for. Without `newdata` the fitted values are the
#' in-sample ones (see [fitted.tpx()]).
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
#' augment(fit, newdata = mtcars[25:32, ], interval = "prediction")
#' @export
augment.tpx <- function(x, newdata = NULL, data = NULL,
                        interval = c("none", "prediction", "jackknife", "band",
                                     "hull", "union"),
                        level = 0.95, ...) {
  interval <- check_interval(interval)
  check_tpx_object(x)
  resp <- x$response_name
  if (is.null(newdata)) {
    p <- stats::napredict(x$na.action, predict_matrix(x, NULL, interval, level))
    base <- if (is.null(data)) {
      stats::setNames(data.frame(stats::napredict(x$na.action, as.numeric(x$y_train))), resp)
    } else as.data.frame(data)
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
  y <- response_values(x, base)
  if (!is.null(y)) out$.resid <- y - out$.fitted
  if (interval != "none") {
    out$.lower <- unname(p[, "lwr"])
    out$.upper <- unname(p[, "upr"])
  }
  out
}

predict_matrix <- function(x, newdata, interval, level) {
  p <- predict.tpx(x, newdata, interval = interval, level = level)
  if (is.null(dim(p))) cbind(fit = p) else p
}

# The response of the rows of `data`, when it can be had from them.
response_values <- function(x, data) {
  if (x$response_name %in% names(data)) return(as.numeric(data[[x$response_name]]))
  if (is.null(x$terms)) return(NULL)
  lhs <- tryCatch(eval(x$terms[[2L]], data, environment(x$terms)), error = function(e) NULL)
  if (is.numeric(lhs) && length(lhs) == nrow(data)) as.numeric(lhs) else NULL
}
