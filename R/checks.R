# Argument checks shared by the fitting and prediction functions.

# Arguments that reach the `...` of the function whose frame is `env` are
# an error naming them, with the closest known argument as a hint; case
# weights and offsets get their own message, since the model has neither.
# rlang finds them without evaluating them.
check_dots <- function(env, fun, known = NULL) {
  rlang::check_dots_empty(env = env, error = function(cnd) {
    dots <- as.list(evalq(substitute(list(...)), env))[-1L]
    stop(dots_message(rlang::names2(dots), fun, known), call. = FALSE)
  })
  invisible()
}

dots_message <- function(nms, fun, known) {
  if ("weights" %in% nms) {
    return("case weights are not supported: the model weighs every training row alike")
  }
  if ("offset" %in% nms) return("offsets are not supported: the model has no offset")
  unnamed <- sum(!nzchar(nms))
  if (unnamed) return(sprintf("%s() got %d unused unnamed argument(s)", fun, unnamed))
  known <- c(known, argument_names(fun))
  hints <- vapply(nms, function(a) {
    d <- utils::adist(a, known)
    if (min(d) <= 2) sprintf(" (did you mean '%s'?)", known[which.min(d)]) else ""
  }, character(1))
  sprintf("unknown argument(s) to %s(): %s", fun,
          paste0("'", nms, "'", hints, collapse = ", "))
}

# The names a misspelt argument may have meant: the formals of the function's
# methods, so that a new argument gets its hint without a list to update.
# The data arguments, given by position, are left out: a one-letter `x`
# would be the hint for any short typo.
argument_names <- function(fun) {
  methods <- switch(fun, tpx = list(tpx.default, tpx.formula, tpx.recipe),
                    predict = list(predict.tpx), list(get(fun, mode = "function")))
  nms <- unique(unlist(lapply(methods, function(f) names(formals(f)))))
  setdiff(nms, c("...", "x", "y", "formula", "object"))
}

# checkmate decides; the messages are the package's own.
check_flag <- function(value, name) {
  if (!checkmate::test_flag(value)) {
    stop(sprintf("'%s' must be TRUE or FALSE", name), call. = FALSE)
  }
}

# NA, like NULL, means "not given"; the native routine checks the value.
check_optional_number <- function(value, name) {
  if (!checkmate::test_number(value, na.ok = TRUE, null.ok = TRUE)) {
    stop(sprintf("'%s' must be NULL or a single number", name), call. = FALSE)
  }
}

check_level <- function(level) {
  if (!is_open_unit(level)) {
    stop("'level' must be a single number strictly between 0 and 1, such as 0.95",
         call. = FALSE)
  }
}

# A single number strictly between 0 and 1.
is_open_unit <- function(value) {
  checkmate::test_number(value, lower = 0, upper = 1) && value > 0 && value < 1
}

# A fit whose elements were removed or overwritten after tpx() would give
# R's internal errors or, worse, numbers from a model that is not the one
# fitted. Every method checks the elements it relies on first, by exact name
# (`$` would let "p" match "plain_scores"), then the fit's digest (see
# check_integrity(); `kernel` for calls that read the numbers of R).
check_tpx_object <- function(object, kernel = FALSE) {
  if (!is.list(object)) {
    stop("the object is not a fit from tpx(): its elements cannot be read", call. = FALSE)
  }
  get <- function(name) {
    if (!name %in% names(object)) fit_element_error(name, "is missing")
    object[[name, exact = TRUE]]
  }
  X <- get("X_train")
  if (!is.matrix(X) || !is.numeric(X) || nrow(X) == 0L || !all(is.finite(X))) {
    fit_element_error("X_train", "must be a numeric matrix of finite inputs")
  }
  n <- nrow(X)
  p <- ncol(X)
  numbers <- function(name, len, ok, what) {
    v <- get(name)
    if (!is.numeric(v) || length(v) != len || anyNA(v) || !all(ok(v))) {
      fit_element_error(name, sprintf("must be %s (it holds %s)", what, describe_value(v)))
    }
    v
  }
  numbers("y_train", n, is.finite, sprintf("%d finite numbers", n))
  w <- numbers("w", p, function(v) is.finite(v) & v >= 0,
               sprintf("%d nonnegative weights summing to 1", p))
  if (abs(sum(w) - 1) > 1e-8) fit_element_error("w", "must be weights summing to 1")
  numbers("theta", 1L, function(v) is.finite(v) & v > 0, "a finite positive number")
  numbers("nugget", 1L, function(v) is.finite(v) & v >= 0, "a finite nonnegative number")
  numbers("q", 1L, function(v) is.finite(v) & v > 0, "a finite positive number")
  numbers("p", 1L, function(v) v == p, sprintf("the number of input columns, %d", p))
  noise <- get("noise")
  if (!is.logical(noise) || length(noise) != 1L || is.na(noise)) {
    fit_element_error("noise", "must be TRUE or FALSE")
  }
  numbers("LOO_pred", n, is.finite, sprintf("%d finite numbers", n))
  # Prediction uses these as stored when their size fits (and rebuilds them
  # otherwise), so a NaN written into one would reach every mean.
  for (name in intersect(c("d", "Rd", "dInv", "v", "b", "Xw_train", "R"), names(object))) {
    v <- object[[name, exact = TRUE]]
    # the smallest and largest entries (NaN if any is): no n x n copy or
    # logical matrix on every call, as is.finite(v) or range(v) make
    if (is.numeric(v) && NROW(v) == n && !(is.finite(min(v)) && is.finite(max(v)))) {
      fit_element_error(name, sprintf("must hold finite numbers (it holds %s)", describe_value(v)))
    }
  }
  numbers("scores", n, function(v) v >= 0, sprintf("%d nonnegative numbers", n))
  if (identical(object[["calibration", exact = TRUE]], "cross-fitted")) {
    numbers("plain_scores", n, function(v) v >= 0, sprintf("%d nonnegative numbers", n))
    numbers("calibration_half", n, function(v) v >= 1, sprintf("%d fold numbers", n))
  }
  scaling <- get("scaling")
  if (!is.null(scaling)) {
    ok <- is.list(scaling) && is.numeric(scaling$center) && is.numeric(scaling$scale) &&
      length(scaling$center) == p && length(scaling$scale) == p &&
      all(is.finite(scaling$center)) && all(is.finite(scaling$scale) & scaling$scale > 0)
    if (!ok) fit_element_error("scaling", sprintf("must be NULL or finite centres and positive scales of the %d inputs", p))
    if (!valid_transform(scaling$transform, p)) {
      fit_element_error("scaling", sprintf("has a 'transform' that is not one entry per input (%d) of NULL or increasing knots and ranks", p))
    }
  }
  names_in <- get("input_names")
  if (!is.character(names_in) || length(names_in) != p) {
    fit_element_error("input_names", sprintf("must name the %d input columns", p))
  }
  check_fit_extras(object)
  check_integrity(object, kernel)
  invisible(object)
}

# What a kind of fit stores beyond the exact model's elements.
check_fit_extras <- function(object) UseMethod("check_fit_extras")
check_fit_extras.default <- function(object) invisible(object)

fit_element_error <- function(name, problem) {
  stop(sprintf("the fit's element '%s' %s; was the fit changed after tpx()? Refit the model",
               name, problem), call. = FALSE)
}

describe_value <- function(v) {
  if (is.null(v)) return("NULL")
  if (!is.numeric(v)) return(describe_type(v))
  if (length(v) == 1L) return(format(v))
  bad <- sum(is.na(v))
  sprintf("%d value(s)%s", length(v), if (bad) sprintf(", %d of them NA or NaN", bad) else "")
}
