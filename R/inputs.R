# Preparing the inputs of a fit and of new rows. hardhat does the encoding
# and, at prediction, the checks of new rows against the training inputs;
# what is done here is what hardhat leaves to the model: missing values,
# row names, and which columns are scaled.

mold_xy <- function(x, y, na.action) {
  input <- prepare_xy(x, y, na.action)
  df <- as.data.frame(input$X, optional = TRUE)
  names(df) <- colnames(input$X)
  bp <- hardhat::default_xy_blueprint(intercept = FALSE)
  input$blueprint <- hardhat::mold(df, input$y, blueprint = bp)$blueprint
  input$input_names <- colnames(input$X)
  input$response_name <- "y"
  input
}

mold_formula <- function(formula, data, rows, na.action) {
  na_fun <- resolve_na_action(na.action)
  tt <- stats::terms(formula, data = if (is.data.frame(data)) data)
  if (attr(tt, "response") == 0L) {
    stop("'formula' needs a response on its left-hand side, as in y ~ x1 + x2",
         call. = FALSE)
  }
  if (!is.null(attr(tt, "offset"))) {
    stop("offset() terms are not supported: the model has no offset", call. = FALSE)
  }
  vars <- stats::get_all_vars(formula, data)
  if (!is.null(rows)) vars <- vars[rows, , drop = FALSE]
  # characters become factors, so that their levels are kept for new rows
  chr <- vapply(vars, is.character, logical(1))
  vars[chr] <- lapply(vars[chr], factor)
  vars <- drop_incomplete(vars, na_fun, "'data'")
  response_name <- deparse1(formula[[2L]])
  bp <- hardhat::default_formula_blueprint(intercept = FALSE, indicators = "one_hot")
  molded <- hardhat::mold(formula, vars, blueprint = bp)
  y <- molded$outcomes[[1L]]
  check_response(y, sprintf("the response '%s'", response_name))
  X <- as.matrix(molded$predictors)
  if (ncol(X) == 0L) {
    stop("'formula' has no input variables on its right-hand side", call. = FALSE)
  }
  storage.mode(X) <- "double"
  rownames(X) <- rownames(vars)
  list(X = X, y = as.numeric(y), named = TRUE, row_names = rownames(vars),
       na.action = attr(vars, "na.action"), blueprint = molded$blueprint,
       input_names = colnames(X), terms = stats::terms(formula, data = vars),
       response_name = response_name,
       numeric = numeric_columns(molded$blueprint, vars, colnames(X)))
}

mold_recipe <- function(x, data, na.action) {
  na_fun <- resolve_na_action(na.action)
  if (!requireNamespace("recipes", quietly = TRUE)) {
    stop("fitting from a recipe needs the package 'recipes'", call. = FALSE)
  }
  data <- drop_incomplete(as.data.frame(data), na_fun, "'data'")
  molded <- hardhat::mold(x, data)
  if (ncol(molded$outcomes) != 1L) {
    stop("the recipe must have exactly one outcome", call. = FALSE)
  }
  y <- molded$outcomes[[1L]]
  response_name <- names(molded$outcomes)
  check_response(y, sprintf("the response '%s'", response_name))
  X <- input_matrix(as.data.frame(molded$predictors), "the recipe's predictors")
  if (ncol(X) == 0L) {
    stop("the recipe leaves no predictors: the model needs at least one input column",
         call. = FALSE)
  }
  rownames(X) <- rownames(data)
  list(X = X, y = as.numeric(y), named = TRUE, row_names = rownames(data),
       na.action = attr(data, "na.action"), blueprint = molded$blueprint,
       input_names = colnames(X), response_name = response_name)
}

# Incomplete rows are an error under na.fail; other actions drop them and
# leave their record in the attribute "na.action".
drop_incomplete <- function(df, na_fun, where) {
  incomplete <- !stats::complete.cases(df)
  if (!any(incomplete)) return(df)
  if (is_na_fail(na_fun)) stop(missing_rows_message(where, df, incomplete), call. = FALSE)
  na_fun(df)
}

# Columns of the design that come from numeric variables only; the 0/1
# columns of factors, characters and logicals are not scaled. The design's
# "assign" (column -> term) comes from the same one-hot coding hardhat uses.
numeric_columns <- function(blueprint, vars, cols) {
  tt <- blueprint$terms$predictors
  classes <- attr(tt, "dataClasses")
  discrete <- names(classes)[classes %in% c("factor", "ordered", "character", "logical")]
  fac <- attr(tt, "factors")
  term_discrete <- colSums(fac[rownames(fac) %in% discrete, , drop = FALSE] > 0) > 0
  mf <- stats::model.frame(tt, vars, na.action = stats::na.pass)
  factors <- names(mf)[vapply(mf, is.factor, logical(1))]
  ca <- lapply(mf[factors], stats::contrasts, contrasts = FALSE)
  mm <- stats::model.matrix(tt, mf, contrasts.arg = if (length(ca)) ca)
  assign <- attr(mm, "assign")[colnames(mm) != "(Intercept)"]
  if (!identical(colnames(mm)[colnames(mm) != "(Intercept)"], cols)) {
    stop("internal: the design's columns differ from hardhat's", call. = FALSE)
  }
  stats::setNames(!term_discrete[assign], cols)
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
  # Columns near the largest double overflow the sums: measured in units of
  # their largest value instead, so they are scaled like any other.
  huge <- which(!is.finite(center[which]) | (nrow(X) > 1L & !is.finite(sds)))
  for (k in huge) {
    x <- X[, which(which)[k]]
    top <- max(abs(x))
    center[which][k] <- top * mean(x / top)
    sds[k] <- min(top * stats::sd(x / top), .Machine$double.xmax)
  }
  # constant (or single-row) columns keep scale 1 rather than dividing by 0
  sds[!is.finite(sds) | sds == 0] <- 1
  scale[which] <- sds
  list(center = center, scale = scale)
}

apply_scaling <- function(X, scaling) {
  if (is.null(scaling)) return(X)
  Z <- sweep(X, 2L, scaling$center, "-", check.margin = FALSE)
  Z <- sweep(Z, 2L, scaling$scale, "/", check.margin = FALSE)
  # A finite input whose difference from the centre overflows is divided
  # first; one still beyond the largest double is a point farther than any
  # the kernel can tell apart, kept at the largest double.
  over <- which(is.finite(X) & !is.finite(Z))
  if (length(over)) {
    j <- col(X)[over]
    z <- X[over] / scaling$scale[j] - scaling$center[j] / scaling$scale[j]
    Z[over] <- pmax(pmin(z, .Machine$double.xmax), -.Machine$double.xmax)
  }
  Z
}

# The native fit refuses inputs whose squared distances would overflow; here
# the column is named. Scaling brings every finite column into range.
check_input_range <- function(X) {
  if (!all(is.finite(X))) return(invisible())  # the native checks report it
  half <- apply(X, 2L, function(x) max(x) / 2 - min(x) / 2)
  if (sum(half^2) <= .Machine$double.xmax / 64) return(invisible())
  j <- which.max(half)
  stop(sprintf(paste0("input column '%s' spans too wide a range (%.3g): squared distances ",
                      "between rows would overflow; rescale it, or fit with scale = TRUE"),
               colnames(X)[j], 2 * half[[j]]), call. = FALSE)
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
  if (is.factor(y)) {
    stop(sprintf(paste0("%s must be numeric, not a factor: TPX does regression ",
                        "only (for a numeric code use as.numeric(as.character(y)))"),
                 what), call. = FALSE)
  }
  if (is.complex(y)) {
    stop(sprintf("%s must be real numbers, not complex", what), call. = FALSE)
  }
  if (!is.numeric(y)) {
    stop(sprintf("%s must be numeric, not %s", what, describe_type(y)),
         call. = FALSE)
  }
}

describe_type <- function(z) {
  if (is.factor(z)) "a factor" else if (is.character(z)) "character" else
    if (is.logical(z)) "logical" else if (is.complex(z)) "complex" else
      paste0("of class ", class(z)[1L])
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
  if (ncol(X) == 0L) {
    stop("'x' has no columns: the model needs at least one input column", call. = FALSE)
  }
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
    df <- drop_incomplete(df, na_fun, "'x' or 'y'")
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

# The input matrix for new rows, built by the fit's blueprint.
new_inputs <- function(object, newdata) {
  ids <- if (!is.null(dim(newdata))) rownames(newdata) else names(newdata)
  if (!is.null(object$terms)) {
    if (!is.data.frame(newdata)) {
      if (!is.matrix(newdata) || is.null(colnames(newdata))) {
        stop("'newdata' must be a data frame (or a matrix with column names) ",
             "holding the model's variables", call. = FALSE)
      }
      newdata <- as.data.frame(newdata)
    }
    missing_vars <- setdiff(names(object$blueprint$ptypes$predictors), names(newdata))
    if (length(missing_vars)) {
      stop(sprintf("'newdata' lacks the variable(s) %s used by the model",
                   paste0("'", missing_vars, "'", collapse = ", ")), call. = FALSE)
    }
  } else if (inherits(object$blueprint, "recipe_blueprint")) {
    newdata <- as.data.frame(newdata)
  } else {
    newdata <- xy_newdata(object, newdata)
  }
  X <- forge_inputs(object, newdata)
  if (!identical(colnames(X), object$input_names)) {
    stop("'newdata' does not give the input columns the model was fitted with",
         call. = FALSE)
  }
  rownames(X) <- if (is.null(ids)) as.character(seq_len(nrow(X))) else ids
  X
}

forge_inputs <- function(object, newdata) {
  forged <- tryCatch(hardhat::forge(newdata, object$blueprint),
                     error = function(e) {
                       stop("'newdata' does not match the model's inputs: ",
                            conditionMessage(e), call. = FALSE)
                     })
  X <- as.matrix(forged$predictors)
  storage.mode(X) <- "double"
  X
}

# New rows of an x, y fit as a data frame with the training column names,
# matched by name, or by position when the fit's inputs had no names.
xy_newdata <- function(object, newdata) {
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
  df <- as.data.frame(X, optional = TRUE)
  names(df) <- names_in
  df
}
