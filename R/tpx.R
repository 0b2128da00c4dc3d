#' Fit a TPX kernel regression model
#'
#' Fits the kernel regression model \eqn{\hat y(x) = \sum_j k(x, x_j) v_j /
#' \sum_j k(x, x_j) d_j}{y(x) = sum_j k(x, x_j) v_j / sum_j k(x, x_j) d_j}
#' with the kernel \eqn{k = (1 + D/\theta^2)^{-q}}{k = (1 + D/theta^2)^(-q)},
#' where \eqn{D} is a weighted squared Euclidean distance with one
#' non-negative weight per input column (the weights sum to 1), and a nugget
#' added to the diagonal of the training kernel matrix. The length scale
#' \eqn{\theta}{theta}, the nugget and the input weights are chosen by
#' minimising the leave-one-out mean squared error, which one Cholesky
#' factorisation delivers for all training rows at once. The leave-one-out
#' residuals, divided by their standard deviations, are kept as scores from
#' which [predict.tpx()] builds prediction intervals.
#'
#' @section Inputs:
#' With the formula interface, factors and character columns become 0/1
#' columns through [stats::model.matrix()], one column for every level (the
#' kernel then treats all levels of a factor alike; pass `contrasts` to use
#' other codings), a logical column becomes one 0/1 column, and no intercept
#' column is made. The terms and the factor levels are kept, so that
#' [predict.tpx()] builds new rows the same way, also when `newdata` holds
#' only some of the levels.
#'
#' With the `x`, `y` interface every column of `x` must be numeric or
#' logical; factors and character columns are refused (use the formula
#' interface for them).
#'
#' @section Scaling:
#' With `scale = TRUE` (the default) the inputs are centred and scaled to
#' unit standard deviation before the fit, and [predict.tpx()] applies the
#' same centres and scales to new rows. The distance is then measured in
#' standard deviations, and the input weights compare the inputs whatever
#' their units. In the formula interface only columns of numeric variables
#' are scaled; the 0/1 columns of factors and logicals are left as they are.
#' In the `x`, `y` interface `scale` may also be a logical vector with one
#' entry per column of `x`. Constant columns are only centred. `theta` and
#' `theta_bounds` refer to the scaled inputs, and the elements `X_train` and
#' `Xw_train` of the result hold them.
#'
#' The model needs complete rows. By default (`na.action = na.fail`) a
#' missing value in the data is an error; pass `na.action = na.omit` or
#' `na.exclude` to drop incomplete rows as [stats::lm()] does. With
#' `na.exclude`, [fitted.tpx()] and [residuals.tpx()] pad their results with
#' `NA` for the dropped rows.
#'
#' @param x A numeric matrix or data frame of inputs, one row per
#'   observation (a numeric vector is taken as one column); for `tpx()`, the
#'   formula method's first argument is a formula instead.
#' @param y Numeric response, one value per row of `x`.
#' @param formula A model formula such as `y ~ .` or `y ~ x1 + log(x2)`.
#' @param data A data frame holding the variables of `formula`.
#' @param subset An optional vector selecting the rows of `data` to use.
#' @param na.action What to do with incomplete rows: `na.fail` (the
#'   default) stops with an error, `na.omit` and `na.exclude` drop them.
#' @param contrasts An optional list of contrasts for factors, as in
#'   [stats::lm()]; factors not named keep one 0/1 column per level.
#' @param noise `TRUE` (default) for noisy responses: the nugget is at most 1
#'   and is searched unless given. `FALSE` for interpolation of noise-free
#'   responses: the nugget defaults to 1e-8.
#' @param theta Length scale, a positive number, or `NULL` (default) to let
#'   the fit choose it.
#' @param fit_theta `TRUE` (default) to search the length scale (starting
#'   from `theta` when given); `FALSE` to keep `theta`, which must then be
#'   given.
#' @param nugget Value added to the diagonal of the kernel matrix, or `NULL`
#'   (default): searched in \[1e-6, 10\] when `noise = TRUE`, 1e-8 otherwise.
#' @param q Kernel shape, a positive number, or `NULL` (default): p/2 with
#'   `noise = TRUE`, (p + 1)/2 without, for p input columns.
#' @param theta_bounds `NULL` (default) or a numeric vector `c(lower, upper)`
#'   bounding the search of the length scale.
#' @param scale `TRUE` (default) to centre and scale the input columns, see
#'   Scaling; `FALSE` to use them as given.
#' @param ... Passed on to methods; unused.
#'
#' @return An object of class `"tpx"`: a list whose first 18 elements are the
#'   fit object of the native routine, in this order: `w` (input weights,
#'   named after the input columns), `theta`, `nugget`, `q`, `noise`,
#'   `LOO_pred` (leave-one-out predictions), `scores` (absolute leave-one-out
#'   residuals divided by their standard deviations), `R` (training kernel
#'   matrix), `d`, `Rd`, `dInv`, `v`, `b`, `Xw_train`, `mu`, `X_train`,
#'   `y_train` and `p`. Further elements serve the R methods: `call`, `terms`,
#'   `xlevels` and `contrasts` (formula interface only, otherwise `NULL`),
#'   `na.action`, `input_names`, `match_by_name`, `response_name`,
#'   `row_names`, `scaling` (centres and scales of the inputs, `NULL` without
#'   scaling) and `settings` (the arguments as given).
#'
#' @seealso [predict.tpx()], [summary.tpx()], [plot.tpx()],
#'   [tpx_initial_lengthscale()].
#' @examples
#' fit <- tpx(mpg ~ wt + hp + qsec, data = mtcars)
#' fit
#' predict(fit, head(mtcars, 3), interval = "jackknife")
#'
#' # the same model through the matrix interface
#' fit2 <- tpx(as.matrix(mtcars[, c("wt", "hp", "qsec")]), mtcars$mpg)
#' all.equal(coef(fit), coef(fit2))
#' @export
tpx <- function(x, ...) UseMethod("tpx")

#' @rdname tpx
#' @export
tpx.default <- function(x, y, noise = TRUE, theta = NULL, fit_theta = TRUE,
                        nugget = NULL, q = NULL, theta_bounds = NULL,
                        scale = TRUE, na.action = na.fail, ...) {
  cl <- match.call()
  cl[[1L]] <- as.name("tpx")
  settings <- check_settings(noise, theta, fit_theta, nugget, q, theta_bounds)
  if (missing(y)) stop("argument 'y' is missing: give the response", call. = FALSE)
  input <- prepare_xy(x, y, na.action)
  scaling <- input_scaling(input$X, scale_columns(scale, ncol(input$X)))
  fit <- fit_native(apply_scaling(input$X, scaling), input$y, settings)
  finish_tpx(fit, list(
    call = cl,
    terms = NULL,
    xlevels = NULL,
    contrasts = NULL,
    na.action = input$na.action,
    input_names = colnames(input$X),
    match_by_name = input$named,
    response_name = "y",
    row_names = input$row_names,
    scaling = scaling,
    settings = settings
  ))
}

#' @rdname tpx
#' @export
tpx.formula <- function(formula, data, subset, na.action = na.fail,
                        contrasts = NULL, noise = TRUE, theta = NULL,
                        fit_theta = TRUE, nugget = NULL, q = NULL,
                        theta_bounds = NULL, scale = TRUE, ...) {
  cl <- match.call()
  cl[[1L]] <- as.name("tpx")
  settings <- check_settings(noise, theta, fit_theta, nugget, q, theta_bounds)
  check_flag(scale, "scale")
  na_fun <- resolve_na_action(na.action)

  # A first frame keeps every row, so that incomplete rows can be reported
  # before anything is dropped.
  mf <- match.call(expand.dots = FALSE)
  mf <- mf[c(1L, match(c("formula", "data", "subset"), names(mf), 0L))]
  mf$drop.unused.levels <- TRUE
  mf$na.action <- quote(stats::na.pass)
  mf[[1L]] <- quote(stats::model.frame)
  frame_call <- mf
  mf <- eval(frame_call, parent.frame())
  incomplete <- !stats::complete.cases(mf)
  if (any(incomplete)) {
    if (is_na_fail(na_fun)) {
      stop(missing_rows_message("'data'", mf, incomplete), call. = FALSE)
    }
    frame_call$na.action <- na_fun
    mf <- eval(frame_call, parent.frame())
  }
  tt <- attr(mf, "terms")
  if (attr(tt, "response") == 0L) {
    stop("'formula' needs a response on its left-hand side, as in y ~ x1 + x2",
         call. = FALSE)
  }
  response_name <- deparse1(formula[[2L]])
  y <- stats::model.response(mf)
  check_response(y, sprintf("the response '%s'", response_name))

  X <- model_inputs(tt, mf, contrasts)
  if (ncol(X) == 0L) {
    stop("'formula' has no input variables on its right-hand side", call. = FALSE)
  }
  scaling <- input_scaling(X, scale & numeric_columns(tt, X))
  fit <- fit_native(apply_scaling(X, scaling), as.numeric(y), settings)
  finish_tpx(fit, list(
    call = cl,
    terms = tt,
    xlevels = stats::.getXlevels(tt, mf),
    contrasts = attr(X, "contrasts"),
    na.action = attr(mf, "na.action"),
    input_names = colnames(X),
    match_by_name = TRUE,
    response_name = response_name,
    row_names = rownames(mf),
    scaling = scaling,
    settings = settings
  ))
}

# The design matrix without intercept: one 0/1 column per level of every
# factor unless the caller chose contrasts.
model_inputs <- function(tt, mf, contrasts) {
  ca <- list()
  for (v in names(mf)[-1L]) {
    z <- mf[[v]]
    if (is.character(z)) z <- factor(z)
    if (is.factor(z) && !v %in% names(contrasts)) {
      ca[[v]] <- stats::contrasts(z, contrasts = FALSE)
    }
  }
  ca[names(contrasts)] <- contrasts
  X <- stats::model.matrix(tt, mf, contrasts.arg = if (length(ca)) ca)
  drop_intercept(X)
}

# Columns of the design that come from numeric variables only; the 0/1
# columns of factors, characters and logicals are not scaled.
numeric_columns <- function(tt, X) {
  classes <- attr(tt, "dataClasses")
  discrete <- names(classes)[classes %in% c("factor", "ordered", "character", "logical")]
  fac <- attr(tt, "factors")
  term_discrete <- if (length(discrete) && length(fac)) {
    colSums(fac[rownames(fac) %in% discrete, , drop = FALSE] > 0) > 0
  } else rep(FALSE, ncol(fac))
  assign <- attr(X, "assign")
  out <- !term_discrete[assign]
  names(out) <- colnames(X)
  out
}

scale_columns <- function(scale, p) {
  if (!is.logical(scale) || anyNA(scale) || !length(scale) %in% c(1L, p)) {
    stop(sprintf("'scale' must be TRUE, FALSE or a logical vector with one entry per column of 'x' (%d)", p),
         call. = FALSE)
  }
  rep_len(scale, p)
}

# Centres and scales of the chosen columns (0 and 1 for the others); NULL
# when nothing is scaled.
input_scaling <- function(X, which) {
  if (!any(which)) return(NULL)
  center <- stats::setNames(rep(0, ncol(X)), colnames(X))
  scale <- stats::setNames(rep(1, ncol(X)), colnames(X))
  center[which] <- colMeans(X[, which, drop = FALSE])
  sds <- apply(X[, which, drop = FALSE], 2L, stats::sd)
  # constant (or single-row) columns keep scale 1 rather than dividing by 0
  sds[!is.finite(sds) | sds == 0] <- 1
  scale[which] <- sds
  list(center = center, scale = scale)
}

apply_scaling <- function(X, scaling) {
  if (is.null(scaling)) return(X)
  X <- sweep(X, 2L, scaling$center, "-", check.margin = FALSE)
  sweep(X, 2L, scaling$scale, "/", check.margin = FALSE)
}

drop_intercept <- function(X) {
  keep <- colnames(X) != "(Intercept)"
  out <- X[, keep, drop = FALSE]
  attr(out, "contrasts") <- attr(X, "contrasts")
  attr(out, "assign") <- attr(X, "assign")[keep]
  out
}

# Checks on the R-side form of the settings; their values are checked by the
# native routine.
check_settings <- function(noise, theta, fit_theta, nugget, q, theta_bounds) {
  check_flag(noise, "noise")
  check_flag(fit_theta, "fit_theta")
  check_optional_number(theta, "theta")
  check_optional_number(nugget, "nugget")
  check_optional_number(q, "q")
  if (!is.null(theta_bounds) &&
      !((is.numeric(theta_bounds) || all(is.na(theta_bounds))) &&
        length(theta_bounds) == 2L)) {
    stop("'theta_bounds' must be NULL or a numeric vector c(lower, upper) of length 2",
         call. = FALSE)
  }
  list(noise = noise, theta = theta, fit_theta = fit_theta, nugget = nugget,
       q = q, theta_bounds = theta_bounds)
}

check_flag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    stop(sprintf("'%s' must be TRUE or FALSE", name), call. = FALSE)
  }
}

check_optional_number <- function(value, name) {
  if (is.null(value)) return(invisible())
  if (length(value) != 1L || !(is.numeric(value) || is.na(value))) {
    stop(sprintf("'%s' must be NULL or a single number", name), call. = FALSE)
  }
}

# NULL (and NA) reach the native routine as NA, meaning "not given".
native_number <- function(value) if (is.null(value)) NA_real_ else as.numeric(value)

fit_native <- function(X, y, settings) {
  bounds <- if (is.null(settings$theta_bounds)) c(NA_real_, NA_real_) else
    as.numeric(settings$theta_bounds)
  tpx_fit_cpp(X, y,
              theta = native_number(settings$theta),
              theta_fit = settings$fit_theta,
              noise = settings$noise,
              nugget = native_number(settings$nugget),
              q = native_number(settings$q),
              theta_bound_lower = bounds[1L],
              theta_bound_upper = bounds[2L])
}

finish_tpx <- function(fit, extras) {
  names(fit$w) <- extras$input_names
  structure(c(fit, extras), class = "tpx")
}

resolve_na_action <- function(na.action) {
  if (is.character(na.action) && length(na.action) == 1L) {
    na.action <- get(na.action, mode = "function", envir = parent.frame(2L))
  }
  if (!is.function(na.action)) {
    stop("'na.action' must be a function such as na.fail, na.omit or na.exclude",
         call. = FALSE)
  }
  na.action
}

is_na_fail <- function(f) identical(f, stats::na.fail)

missing_rows_message <- function(where, df, incomplete) {
  cols <- names(df)[vapply(df, function(z) anyNA(z), logical(1))]
  sprintf(paste0("missing values in %s: %d incomplete row(s) (in %s); ",
                 "the model needs complete rows. ",
                 "Remove them, or use na.action = na.omit to drop them."),
          where, sum(incomplete), paste(cols, collapse = ", "))
}

check_response <- function(y, what) {
  if (is.null(y)) stop(sprintf("%s is missing", what), call. = FALSE)
  if (is.matrix(y) && ncol(y) != 1L) {
    stop(sprintf("%s must be a single numeric column, not a %d-column matrix",
                 what, ncol(y)), call. = FALSE)
  }
  if (!is.numeric(y) || is.factor(y)) {
    stop(sprintf("%s must be numeric, not %s", what, describe_type(y)),
         call. = FALSE)
  }
}

describe_type <- function(z) {
  if (is.factor(z)) "a factor" else if (is.character(z)) "character" else
    if (is.logical(z)) "logical" else paste0("of class ", class(z)[1L])
}

# Turns x and y of the matrix interface into a double matrix with column
# names and a double response, applying na.action.
prepare_xy <- function(x, y, na.action) {
  na_fun <- resolve_na_action(na.action)
  if (is.data.frame(y)) {
    if (ncol(y) != 1L) {
      stop("'y' must be a single numeric column", call. = FALSE)
    }
    y <- y[[1L]]
  }
  check_response(y, "'y'")
  y <- as.vector(y)
  X <- input_matrix(x, "x")
  named <- !is.null(colnames(X))
  if (!named) colnames(X) <- paste0("x", seq_len(ncol(X)))
  if (length(y) != nrow(X)) {
    stop(sprintf("'y' has %d value(s) but 'x' has %d row(s); they must match",
                 length(y), nrow(X)), call. = FALSE)
  }
  row_names <- rownames(X)
  if (is.null(row_names)) row_names <- as.character(seq_len(nrow(X)))
  na_info <- NULL
  incomplete <- !stats::complete.cases(X, y)
  if (any(incomplete)) {
    ids <- make.unique(row_names)
    df <- data.frame(X, y = y, check.names = FALSE, row.names = ids)
    if (is_na_fail(na_fun)) {
      stop(missing_rows_message("'x' or 'y'", df, incomplete), call. = FALSE)
    }
    df <- na_fun(df)
    na_info <- attr(df, "na.action")
    keep <- match(rownames(df), ids)
    X <- X[keep, , drop = FALSE]
    y <- y[keep]
    row_names <- row_names[keep]
  }
  list(X = X, y = as.numeric(y), named = named, row_names = row_names,
       na.action = na_info)
}

# A double matrix from a matrix, data frame or vector of numeric or logical
# columns; anything else is refused with the offending column's name.
input_matrix <- function(x, arg) {
  if (is.data.frame(x)) {
    bad <- !vapply(x, function(z) (is.numeric(z) || is.logical(z)) && !is.factor(z),
                   logical(1))
    if (any(bad)) {
      j <- which(bad)[1L]
      stop(sprintf(paste0("'%s' column '%s' is %s; inputs must be numeric ",
                          "(the formula interface turns factors into 0/1 columns)"),
                   arg, names(x)[j], describe_type(x[[j]])), call. = FALSE)
    }
    rn <- if (.row_names_info(x) > 0L) rownames(x) else NULL
    X <- matrix(as.numeric(unlist(x, use.names = FALSE)), nrow(x), ncol(x),
                dimnames = list(rn, names(x)))
    return(X)
  }
  if (is.null(dim(x)) && (is.numeric(x) || is.logical(x)) && !is.factor(x)) {
    return(matrix(as.numeric(x), ncol = 1L,
                  dimnames = list(names(x), NULL)))
  }
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x))) {
    stop(sprintf("'%s' must be a numeric matrix or a data frame of numeric columns, not %s",
                 arg, describe_type(x)), call. = FALSE)
  }
  storage.mode(x) <- "double"
  x
}
