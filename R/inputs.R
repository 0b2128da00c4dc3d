# Preparing the inputs of a fit and of new rows. Formulas go through a
# model frame as in lm(); matrices and recipes through hardhat, which does
# their encoding and, at prediction, the checks of new rows. What is done
# here besides: missing values, row names, and which columns are scaled.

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

# How ordered factors become inputs: one 0/1 column per level ("levels",
# their order lost), or their ranks as one numeric column ("ranks"); "auto"
# takes the coding whose search on the rows (a subsample of them on large
# data) has the smaller leave-one-out error.
ordered_codings <- c("auto", "levels", "ranks")

# The inputs of a formula fit under `ordered` (see ordered_codings); `start`
# from fit_start() (with `scale`) for the choice of "auto".
mold_formula_ordered <- function(frame, na.action, ordered, start, scale) {
  if (!is.character(ordered) || length(ordered) != 1L || !ordered %in% ordered_codings) {
    stop("'ordered' must be one of \"auto\", \"levels\" or \"ranks\"", call. = FALSE)
  }
  ranks <- mold_formula(frame, na.action, ranks = ordered != "levels")
  if (ordered != "auto" || !length(attr(ranks$xlevels, "ranks"))) return(ranks)
  levels <- mold_formula(frame, na.action, ranks = FALSE)
  loss <- vapply(list(levels, ranks), function(input) {
    start$settings <- input_settings(input, start$settings)
    X <- apply_scaling(input$X, input_scaling(input$X, scale & input$numeric))
    rows <- if (nrow(X) > large_n_subsample) {
      subsample_rows(X, input$y, large_n_subsample)
    } else seq_len(nrow(X))
    f <- subsample_search(X[rows, , drop = FALSE], input$y[rows], start$settings,
                          start$control, FALSE)
    mean((input$y[rows] - as.numeric(f$LOO_pred))^2)
  }, 0)
  if (loss[2L] < loss[1L]) ranks else levels
}

# The inputs of a formula fit from its model frame (built with na.pass):
# incomplete rows go, characters become factors, and the design gets one 0/1
# column per factor level, or with `ranks` one column of ranks per ordered
# factor (kept in the attribute "ranks" of xlevels, for new rows).
mold_formula <- function(frame, na.action, ranks = FALSE) {
  na_fun <- resolve_na_action(na.action)
  tt <- attr(frame, "terms")
  if (attr(tt, "response") == 0L) {
    stop("'formula' needs a response on its left-hand side, as in y ~ x1 + x2",
         call. = FALSE)
  }
  if (!is.null(attr(tt, "offset"))) {
    stop("offset() terms are not supported: the model has no offset", call. = FALSE)
  }
  frame <- drop_incomplete(frame, na_fun, "'data'")
  na_info <- attr(frame, "na.action")
  # characters become factors, so that their levels are kept for new rows
  frame[] <- lapply(frame, function(z) {
    if (is.character(z)) factor(z) else if (is.factor(z)) droplevels(z) else z
  })
  check_factor_levels(frame)
  attr(tt, "dataClasses") <- vapply(frame, stats::.MFclass, "")
  attr(frame, "terms") <- tt
  response_name <- deparse1(tt[[2L]])
  y <- stats::model.response(frame)
  check_response(y, sprintf("the response '%s'", response_name))
  xlevels <- stats::.getXlevels(tt, frame)
  if (ranks && length(xlevels)) {
    ordered <- names(xlevels)[vapply(names(xlevels), function(v) is.ordered(frame[[v]]), NA)]
    if (length(ordered)) attr(xlevels, "ranks") <- ordered
  }
  X <- design_matrix(tt, frame, xlevels)
  if (ncol(X) == 0L) {
    stop("'formula' has no input variables on its right-hand side", call. = FALSE)
  }
  rownames(X) <- rownames(frame)
  numeric <- numeric_columns(tt, X, attr(xlevels, "ranks"))
  input_terms <- attr(tt, "term.labels")[attr(X, "assign")]
  attr(X, "assign") <- NULL
  list(X = X, y = as.numeric(y), named = TRUE, row_names = rownames(frame),
       na.action = na_info, input_names = colnames(X), terms = tt,
       xlevels = xlevels, model = frame, response_name = response_name,
       numeric = numeric, input_terms = input_terms,
       input_groups = ifelse(numeric, colnames(X), input_terms))
}

# How many inputs the user gave: the columns of the design, where the 0/1
# columns of one factor (or one term of factors) count once. NULL groups:
# every column is an input.
input_count <- function(input) {
  if (is.null(input$input_groups)) return(ncol(input$X))
  length(unique(input$input_groups))
}

# A factor with one level cannot tell rows apart, and has no coding.
check_factor_levels <- function(frame) {
  one <- vapply(frame, function(z) is.factor(z) && nlevels(z) < 2L, NA)
  one[1L] <- FALSE
  if (any(one)) {
    nm <- names(frame)[which(one)[1L]]
    stop(sprintf(paste0("the factor '%s' has a single level ('%s') in the rows used, ",
                        "so it cannot tell them apart: remove it from the formula"),
                 nm, levels(frame[[nm]])[1L]), call. = FALSE)
  }
}

# The design of a model frame without its intercept column; built with an
# intercept so that a logical stays one 0/1 column, while every factor gets
# one column per level, or its ranks when named in attr(xlevels, "ranks").
design_matrix <- function(tt, frame, xlevels) {
  tt <- stats::delete.response(tt)
  attr(tt, "intercept") <- 1L
  ranked <- attr(xlevels, "ranks")
  one_hot <- stats::setNames(lapply(names(xlevels), function(v) {
    l <- xlevels[[v]]
    if (v %in% ranked) return(matrix(seq_along(l), length(l), 1L, dimnames = list(l, "")))
    matrix(diag(length(l)), length(l), dimnames = list(l, l))
  }), names(xlevels))
  X <- stats::model.matrix(tt, frame, contrasts.arg = if (length(one_hot)) one_hot)
  assign <- attr(X, "assign")
  keep <- colnames(X) != "(Intercept)"
  X <- X[, keep, drop = FALSE]
  attr(X, "assign") <- assign[keep]
  storage.mode(X) <- "double"
  X
}

# Columns of the design that come from numeric variables (or the ranks of
# the ordered factors `ranked`) only; the 0/1 columns of factors and
# logicals are not scaled.
numeric_columns <- function(tt, X, ranked = NULL) {
  classes <- attr(tt, "dataClasses")
  discrete <- names(classes)[classes %in% c("factor", "ordered", "character", "logical")]
  discrete <- setdiff(discrete, ranked)
  fac <- attr(tt, "factors")
  term_discrete <- colSums(fac[rownames(fac) %in% discrete, , drop = FALSE] > 0) > 0
  stats::setNames(!term_discrete[attr(X, "assign")], colnames(X))
}

mold_recipe <- function(x, data, na.action) {
  na_fun <- resolve_na_action(na.action)
  if (!requireNamespace("recipes", quietly = TRUE)) {
    stop("fitting from a recipe needs the package 'recipes'", call. = FALSE)
  }
  data <- drop_incomplete(as.data.frame(data), na_fun, "'data'")
  # new rows may hold levels the fit did not see: coded apart, not refused
  bp <- hardhat::default_recipe_blueprint(allow_novel_levels = TRUE)
  molded <- hardhat::mold(x, data, blueprint = bp)
  if (ncol(molded$outcomes) != 1L) {
    stop("the recipe must have exactly one outcome", call. = FALSE)
  }
  y <- molded$outcomes[[1L]]
  response_name <- names(molded$outcomes)
  check_response(y, sprintf("the response '%s'", response_name))
  predictors <- as.data.frame(molded$predictors)
  factor_levels <- predictor_levels(predictors)
  coded <- one_hot_predictors(predictors, factor_levels)
  X <- input_matrix(coded, "the recipe's predictors")
  if (ncol(X) == 0L) {
    stop("the recipe leaves no predictors: the model needs at least one input column",
         call. = FALSE)
  }
  rownames(X) <- rownames(data)
  list(X = X, y = as.numeric(y), named = TRUE, row_names = rownames(data),
       na.action = attr(data, "na.action"), blueprint = molded$blueprint,
       input_names = colnames(X), response_name = response_name,
       factor_levels = factor_levels, input_groups = attr(coded, "groups"))
}

# The levels of the factor and character predictors a recipe leaves (those
# present in the rows), by column; NULL when there are none.
predictor_levels <- function(df) {
  discrete <- vapply(df, function(z) is.factor(z) || is.character(z), NA)
  if (!any(discrete)) return(NULL)
  lapply(df[discrete], function(z) {
    if (is.factor(z)) levels(droplevels(z)) else sort(unique(z))
  })
}

# The predictors with each column of `levels` replaced by one 0/1 column per
# level (named as model.matrix() names them); the attribute "groups" gives
# each column's predictor. A level not in `levels` gets 0 in every column,
# as in a formula fit (see unseen_level_inputs()), and is listed in the
# attribute "unseen_levels".
one_hot_predictors <- function(df, levels) {
  groups <- names(df)
  if (is.null(levels)) return(structure(df, groups = groups))
  parts <- list()
  unseen <- list()
  for (nm in names(df)) {
    z <- df[[nm]]
    if (!nm %in% names(levels)) {
      parts[[length(parts) + 1L]] <- stats::setNames(list(z), nm)
      next
    }
    lev <- levels[[nm]]
    v <- as.character(z)
    novel <- which(!is.na(v) & !v %in% lev)
    if (length(novel)) unseen[[nm]] <- data.frame(row = novel, variable = nm, level = v[novel])
    block <- lapply(lev, function(l) ifelse(is.na(v), NA_real_, as.numeric(v == l)))
    parts[[length(parts) + 1L]] <- stats::setNames(block, paste0(nm, lev))
  }
  out <- as.data.frame(do.call(c, parts), optional = TRUE)
  names(out) <- unlist(lapply(parts, names), use.names = FALSE)
  attr(out, "groups") <- rep(names(df), ifelse(names(df) %in% names(levels),
                                               lengths(levels[names(df)]), 1L))
  if (length(unseen)) attr(out, "unseen_levels") <- unseen_levels(unseen)
  out
}

# Incomplete rows are an error under na.fail; other actions drop them and
# leave their record in the attribute "na.action".
drop_incomplete <- function(df, na_fun, where) {
  incomplete <- !stats::complete.cases(df)
  if (!any(incomplete)) return(df)
  if (is_na_fail(na_fun)) stop(missing_rows_message(where, df, incomplete), call. = FALSE)
  na_fun(df)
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
  # each column sorted: sums in that order, and so the fit, do not depend on
  # the order of the rows
  S <- X[, which, drop = FALSE]
  S[] <- apply(S, 2L, sort, na.last = TRUE)
  center[which] <- colMeans(S)
  sds <- apply(S, 2L, stats::sd)
  # Columns near the largest double overflow the sums: measured in units of
  # their largest value instead, so they are scaled like any other.
  huge <- which(!is.finite(center[which]) | (nrow(X) > 1L & !is.finite(sds)))
  for (k in huge) {
    x <- S[, k]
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
  X <- apply_transform(X, scaling$transform)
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
  attr(Z, "unseen_levels") <- attr(X, "unseen_levels")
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

# hardhat judges the response's shape and type; the messages add what to do.
check_response <- function(y, what) {
  if (is.null(y)) stop(sprintf("%s is missing", what), call. = FALSE)
  df <- if (is.matrix(y) || is.data.frame(y)) as.data.frame(y) else list2DF(list(y = y))
  shape <- hardhat::check_outcomes_are_univariate(df)
  if (!shape$ok) {
    stop(sprintf("%s must be a single numeric column, not a %d-column matrix",
                 what, shape$n_cols), call. = FALSE)
  }
  if (hardhat::check_outcomes_are_numeric(df)$ok) return(invisible())
  if (is.factor(y)) {
    stop(sprintf(paste0("%s must be numeric, not a factor: TPX does regression ",
                        "only (for a numeric code use as.numeric(as.character(y)))"),
                 what), call. = FALSE)
  }
  if (is.complex(y)) {
    stop(sprintf("%s must be real numbers, not complex", what), call. = FALSE)
  }
  stop(sprintf("%s must be numeric, not %s", what, describe_type(y)), call. = FALSE)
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
    # hardhat finds the columns that are not numeric; logical ones become 0/1
    bad <- hardhat::check_predictors_are_numeric(x)$bad_classes
    bad <- names(bad)[!vapply(bad, identical, NA, "logical")]
    if (length(bad)) {
      j <- bad[1L]
      stop(sprintf(paste0("'%s' column '%s' is %s; inputs must be numeric ",
                          "(the formula interface turns factors into 0/1 columns)"),
                   arg, j, describe_type(x[[j]])), call. = FALSE)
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
  # a classed matrix keeps only its numbers and names
  matrix(as.numeric(x), nrow(x), ncol(x), dimnames = dimnames(x))
}

# The input matrix for new rows: a formula fit rebuilds its model frame as
# predict.lm() does; the others go through the fit's hardhat blueprint.
new_inputs <- function(object, newdata) {
  ids <- if (!is.null(dim(newdata))) rownames(newdata) else names(newdata)
  if (!is.null(object$terms)) {
    X <- formula_inputs(object, newdata)
  } else {
    newdata <- if (inherits(object$blueprint, "recipe_blueprint")) {
      as.data.frame(newdata)
    } else {
      xy_newdata(object, newdata)
    }
    X <- forge_inputs(object, newdata)
  }
  if (!identical(colnames(X), object$input_names)) {
    stop("'newdata' does not give the input columns the model was fitted with",
         call. = FALSE)
  }
  rownames(X) <- if (is.null(ids)) as.character(seq_len(nrow(X))) else ids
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
  env <- environment(tt)
  missing_vars <- vars[!vars %in% names(newdata) &
                         !vapply(vars, exists, NA, envir = if (is.null(env)) baseenv() else env)]
  if (length(missing_vars)) {
    stop(sprintf("'newdata' lacks the variable(s) %s used by the model",
                 paste0("'", missing_vars, "'", collapse = ", ")), call. = FALSE)
  }
  # An infinite value is as unusable as a missing one, and some bases (ns())
  # refuse it for the whole call: it goes in as NA, so only its row gives NA.
  for (v in intersect(vars, names(newdata))) {
    z <- newdata[[v]]
    if (is.double(z) && any(is.infinite(z))) {
      z[is.infinite(z)] <- NA
      newdata[[v]] <- z
    }
  }
  frame <- tryCatch(stats::model.frame(tt, newdata, na.action = stats::na.pass),
                    error = function(e) {
                      stop("'newdata' does not match the model's inputs: ",
                           conditionMessage(e), call. = FALSE)
                    })
  # a factor of new rows may hold some of the training levels only (also
  # one made in the formula, as factor(cyl)); a level not seen in the fit is
  # coded apart from every training level, see unseen_level_inputs()
  unseen <- list()
  for (nm in intersect(names(object$xlevels), names(frame))) {
    lev <- object$xlevels[[nm]]
    v <- as.character(frame[[nm]])
    novel <- !is.na(v) & !v %in% lev
    if (any(novel)) {
      unseen[[nm]] <- data.frame(row = which(novel), variable = nm, level = v[novel])
      v[novel] <- lev[1L]  # a placeholder until the design is built
    }
    frame[[nm]] <- factor(v, levels = lev)
  }
  tryCatch(stats::.checkMFClasses(attr(tt, "dataClasses"), frame),
           error = function(e) {
             stop("'newdata' does not match the model's inputs: ", conditionMessage(e),
                  call. = FALSE)
           })
  X <- design_matrix(tt, frame, object$xlevels)
  if (length(unseen)) X <- unseen_level_inputs(X, tt, object$xlevels, unseen)
  attr(X, "assign") <- NULL
  # a finite value can still leave a term's range (poly() squares 1e200)
  lost <- which(stats::complete.cases(frame) & rowSums(!is.finite(X)) > 0L)
  if (length(lost)) {
    warning(sprintf(paste0("%d row(s) of 'newdata' (%s) are finite but give non-finite model ",
                           "inputs through the formula's terms (such as poly() of a very ",
                           "large value): they give NA"),
                    length(lost), paste(utils::head(lost, 5L), collapse = ", ")),
            call. = FALSE)
  }
  X
}

# Rows with a factor level the fit did not see: that factor's 0/1 columns
# (and those of the terms it is part of) are all 0, so the row matches no
# training row on it; an ordered factor coded by ranks takes the middle
# rank. The rows are listed in the attribute "unseen_levels" (row, variable,
# level), which predictions carry, and one warning names the levels.
unseen_level_inputs <- function(X, tt, xlevels, unseen) {
  fac <- attr(stats::delete.response(tt), "factors")
  assign <- attr(X, "assign")
  for (nm in names(unseen)) {
    rows <- unseen[[nm]]$row
    cols <- which(assign %in% which(fac[nm, ] > 0))
    if (nm %in% attr(xlevels, "ranks")) {
      X[rows, cols] <- (length(xlevels[[nm]]) + 1) / 2
    } else {
      X[rows, cols] <- 0
    }
  }
  attr(X, "unseen_levels") <- unseen_levels(unseen)
  X
}

# The rows of unseen levels (a list by variable) as one table, in row order,
# with one warning that names the levels.
unseen_levels <- function(unseen) {
  found <- do.call(rbind, unname(unseen))
  found <- found[order(found$row), , drop = FALSE]
  rownames(found) <- NULL
  per <- split(found$level, factor(found$variable, unique(found$variable)))
  text <- paste(vapply(names(per), function(nm) {
    sprintf("%s of '%s'", paste0("'", unique(per[[nm]]), "'", collapse = ", "), nm)
  }, ""), collapse = "; ")
  warning(sprintf(paste0("'newdata' has level(s) not seen in the fit: %s; those rows are ",
                         "predicted with the factor matching no training row (all its 0/1 ",
                         "columns 0), see attr(, \"unseen_levels\")"), text), call. = FALSE)
  found
}

forge_inputs <- function(object, newdata) {
  forged <- tryCatch(hardhat::forge(newdata, object$blueprint),
                     error = function(e) {
                       stop("'newdata' does not match the model's inputs: ",
                            conditionMessage(e), call. = FALSE)
                     })
  predictors <- as.data.frame(forged$predictors)
  levels <- object[["factor_levels", exact = TRUE]]
  if (is.null(levels)) {
    X <- as.matrix(predictors)
    storage.mode(X) <- "double"
    return(X)
  }
  coded <- one_hot_predictors(predictors, levels)
  X <- input_matrix(coded, "the recipe's predictors")
  attr(X, "unseen_levels") <- attr(coded, "unseen_levels")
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
