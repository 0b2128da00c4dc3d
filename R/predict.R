#' Predict from a TPX fit, with prediction intervals
#'
#' Predicted means for new rows and, on request, prediction intervals at the
#' given level. The four interval types:
#'
#' \describe{
#'   \item{`"band"`}{The mean plus and minus a multiple of the model's
#'     predictive standard deviation at the point. The multiple is the
#'     \eqn{\lceil (n+1) \cdot level \rceil}{ceiling((n + 1) * level)}-th
#'     smallest of the fit's \eqn{n} leave-one-out scores (the largest when
#'     that rank exceeds \eqn{n}). Cheapest of the four; intervals are
#'     symmetric about the mean.}
#'   \item{`"jackknife"`}{Jackknife+: for every training row \eqn{j} the
#'     model without row \eqn{j} gives a mean and a standard deviation at the
#'     new point, and row \eqn{j}'s score turns them into an interval; the
#'     lower bound is a low order statistic of the lower ends, the upper bound
#'     a high order statistic of the upper ends (rank
#'     \eqn{\min(\lceil (n+1) \cdot level \rceil, n-1)}{min(ceiling((n + 1) *
#'     level), n - 1)}), in the style of jackknife+ conformal prediction.
#'     Adapts to the spread of the leave-one-out models at the point; need
#'     not be symmetric.}
#'   \item{`"union"`}{The union of the candidate intervals up to that rank;
#'     it may consist of several disjoint pieces, which come as the attribute
#'     `"intervals"`. Columns `"lwr"` and `"upr"` hold the outer ends of the
#'     pieces, `NA` where the union is empty.}
#'   \item{`"hull"`}{The smallest single interval holding the union: the
#'     same `"lwr"` and `"upr"` as `"union"`, without the pieces.}
#' }
#' All the leave-one-out quantities come from one Cholesky factorisation of
#' the training kernel matrix per call, with no refitting.
#'
#' Rows of `newdata` with missing values give `NA`. Large `newdata` is
#' predicted in chunks of `chunk_size` rows, so that the working memory stays
#' at about \eqn{n \times}{n x} `chunk_size` doubles instead of \eqn{n
#' \times m}{n x m}; the results are the same as from one call. (Each chunk
#' of an interval prediction factorises the kernel matrix again.)
#'
#' @param object A fit from [tpx()].
#' @param newdata A data frame (formula fits) or a matrix or data frame
#'   (matrix fits) with the input columns; columns are matched by name, or by
#'   position when the fit's inputs had no column names. Missing: the
#'   training rows are predicted.
#' @param interval `"none"` (default), `"jackknife"`, `"band"`, `"hull"` or
#'   `"union"`; see Details.
#' @param level Coverage level of the intervals, strictly between 0 and 1.
#' @param chunk_size Number of new rows predicted per native call; `NULL`
#'   (default) chooses it from the number of training rows \eqn{n} (about
#'   4 million doubles per \eqn{n \times}{n x} chunk matrix, at least
#'   \eqn{n/4} rows).
#' @param ... Unused.
#'
#' @return For `interval = "none"`, a numeric vector named like the rows of
#'   `newdata`. Otherwise a matrix with columns `"fit"`, `"lwr"` and `"upr"`
#'   and one row per row of `newdata`; for `"union"` it carries the attribute
#'   `"intervals"`, a list with one two-column matrix (`"lower"`,
#'   `"upper"`) of disjoint pieces per row (possibly with no rows).
#'
#' @seealso [tpx()]
#' @examples
#' fit <- tpx(mpg ~ wt + hp, data = mtcars[1:24, ])
#' new <- mtcars[25:32, ]
#' predict(fit, new)
#' predict(fit, new, interval = "band", level = 0.8)
#' u <- predict(fit, new, interval = "union")
#' attr(u, "intervals")[[1]]
#' @export
predict.tpx <- function(object, newdata,
                        interval = c("none", "jackknife", "band", "hull", "union"),
                        level = 0.90, chunk_size = NULL, ...) {
  interval <- check_interval(interval)
  check_level(level)
  if (missing(newdata) || is.null(newdata)) {
    # the stored training inputs are already scaled
    X <- object$X_train
    rownames(X) <- object$row_names
  } else {
    X <- apply_scaling(new_inputs(object, newdata), object$scaling)
  }
  n <- nrow(object$X_train)
  chunk_size <- check_chunk_size(chunk_size, n)
  type <- switch(interval, none = 0L, band = 1L, union = 2L, hull = 3L, jackknife = 4L)
  score_quantile <- if (type == 1L) band_multiplier(object$scores, level) else NA_real_
  if (type == 1L && !is.finite(score_quantile)) {
    stop(sprintf(paste0("the band at level %s needs a leave-one-out score that is not finite ",
                        "(a leave-one-out standard deviation of 0); choose a lower 'level' ",
                        "or another 'interval'"), format(level)), call. = FALSE)
  }
  predict_rows(object, X, type, 1 - level, score_quantile, chunk_size)
}

interval_names <- c("none", "jackknife", "band", "hull", "union")

check_interval <- function(interval) {
  if (identical(interval, interval_names)) return("none")
  if (!is.character(interval) || length(interval) != 1L || is.na(interval)) {
    stop("'interval' must be one of \"", paste(interval_names, collapse = "\", \""), "\"",
         call. = FALSE)
  }
  i <- pmatch(interval, interval_names)
  if (is.na(i)) {
    stop(sprintf("'interval' must be one of \"%s\", not \"%s\"",
                 paste(interval_names, collapse = "\", \""), interval), call. = FALSE)
  }
  interval_names[i]
}

check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) ||
      level <= 0 || level >= 1) {
    stop("'level' must be a single number strictly between 0 and 1, such as 0.9",
         call. = FALSE)
  }
}

check_chunk_size <- function(chunk_size, n) {
  if (is.null(chunk_size)) {
    return(as.integer(max(1, ceiling(2^22 / max(n, 1)), ceiling(n / 4))))
  }
  if (!is.numeric(chunk_size) || length(chunk_size) != 1L || is.na(chunk_size) ||
      chunk_size < 1 || chunk_size != round(chunk_size)) {
    stop("'chunk_size' must be NULL or a positive whole number", call. = FALSE)
  }
  min(chunk_size, .Machine$integer.max)
}

# Half-width multiplier of the band: the ceiling((n + 1) * level)-th smallest
# leave-one-out score, the largest one when that rank exceeds n.
band_multiplier <- function(scores, level) {
  s <- sort(as.numeric(scores), na.last = TRUE)
  n <- length(s)
  s[min(ceiling((n + 1) * level), n)]
}

# The input matrix for new rows, built the way the fit built its own.
new_inputs <- function(object, newdata) {
  if (!is.null(object$terms)) return(formula_inputs(object, newdata))
  names_in <- object$input_names
  p <- length(names_in)
  if (is.null(dim(newdata)) && !is.list(newdata) && p == 1L) {
    newdata <- matrix(newdata, ncol = 1L, dimnames = list(names(newdata), NULL))
  }
  if (!is.matrix(newdata) && !is.data.frame(newdata)) {
    stop("'newdata' must be a matrix or a data frame", call. = FALSE)
  }
  cols <- colnames(newdata)
  if (isTRUE(object$match_by_name)) {
    missing_cols <- setdiff(names_in, cols)
    if (length(missing_cols)) {
      stop(sprintf("'newdata' lacks the input column(s) %s",
                   paste0("'", missing_cols, "'", collapse = ", ")), call. = FALSE)
    }
    newdata <- newdata[, names_in, drop = FALSE]
  } else if (ncol(newdata) != p) {
    stop(sprintf("'newdata' must have %d column(s), like the training inputs, not %d",
                 p, ncol(newdata)), call. = FALSE)
  }
  X <- input_matrix(newdata, "newdata")
  colnames(X) <- names_in
  if (is.null(rownames(X))) rownames(X) <- as.character(seq_len(nrow(X)))
  X
}

formula_inputs <- function(object, newdata) {
  if (!is.data.frame(newdata)) {
    if (!is.matrix(newdata) || is.null(colnames(newdata))) {
      stop("'newdata' must be a data frame (or a matrix with column names) ",
           "holding the model's variables", call. = FALSE)
    }
    newdata <- as.data.frame(newdata)
  }
  tt <- stats::delete.response(object$terms)
  vars <- all.vars(tt)
  missing_vars <- setdiff(vars, names(newdata))
  if (length(missing_vars)) {
    stop(sprintf("'newdata' lacks the variable(s) %s used by the model",
                 paste0("'", missing_vars, "'", collapse = ", ")), call. = FALSE)
  }
  mf <- stats::model.frame(tt, newdata, na.action = stats::na.pass,
                           xlev = object$xlevels)
  classes <- attr(tt, "dataClasses")
  if (!is.null(classes)) stats::.checkMFClasses(classes, mf)
  X <- drop_intercept(stats::model.matrix(tt, mf, contrasts.arg = object$contrasts))
  if (!identical(colnames(X), object$input_names)) {
    stop("'newdata' does not give the input columns the model was fitted with",
         call. = FALSE)
  }
  attr(X, "contrasts") <- NULL
  attr(X, "assign") <- NULL
  rownames(X) <- rownames(newdata)
  X
}

# Predicts the complete rows of X in chunks and assembles the R result.
predict_rows <- function(object, X, type, alpha, score_quantile, chunk_size) {
  m <- nrow(X)
  ids <- rownames(X)
  if (is.null(ids)) ids <- as.character(seq_len(m))
  mean <- rep(NA_real_, m)
  lower <- upper <- rep(NA_real_, m)
  pieces <- if (type == 2L) rep(list(empty_pieces()), m)
  rows <- which(stats::complete.cases(X))
  starts <- if (length(rows)) seq(1L, length(rows), by = chunk_size) else integer(0)
  for (start in starts) {
    # in double arithmetic: an integer chunk_size near .Machine$integer.max
    # would overflow
    idx <- rows[start:min(start - 1 + chunk_size, length(rows))]
    res <- tpx_predict_cpp(object, X[idx, , drop = FALSE], alpha, type, score_quantile)
    mean[idx] <- res$mean
    if (type == 2L) {
      pieces[idx] <- res$intervals
      lower[idx] <- vapply(res$intervals, function(r) if (nrow(r)) min(r[, 1L]) else NA_real_, 0)
      upper[idx] <- vapply(res$intervals, function(r) if (nrow(r)) max(r[, 2L]) else NA_real_, 0)
    } else if (type != 0L) {
      lower[idx] <- res$lower
      upper[idx] <- res$upper
    }
  }
  if (type == 0L) return(stats::setNames(mean, ids))
  # an empty union or hull comes back as NaN: report it as missing
  lower[is.nan(lower)] <- NA_real_
  upper[is.nan(upper)] <- NA_real_
  out <- cbind(fit = mean, lwr = lower, upr = upper)
  rownames(out) <- ids
  if (type == 2L) attr(out, "intervals") <- stats::setNames(pieces, ids)
  out
}

empty_pieces <- function() {
  matrix(numeric(0), 0L, 2L, dimnames = list(NULL, c("lower", "upper")))
}
