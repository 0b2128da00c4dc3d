test_that("formula and matrix interfaces give the same fit", {
  # the matrix interface knows no factors: a weight per column on both sides
  withr::local_options(tpx.weight_groups = FALSE)
  df <- tpx_data()
  f1 <- tpx(y ~ x1 + g + x2, data = df)
  # the formula interface scales the numeric inputs, not the 0/1 columns
  numeric_cols <- c(TRUE, FALSE, FALSE, FALSE, TRUE)
  # the formula counts the factor's three 0/1 columns as one input for the
  # default q, the matrix sees five columns
  expect_identical(f1$q, 1.5)
  f2 <- tpx(tpx_design(df), df$y, scale = numeric_cols, q = 1.5)
  expect_identical(unclass(f1)[fit_names], unclass(f2)[fit_names])
  expect_identical(f1$input_names, c("x1", "ga", "gb", "gc", "x2"))
  expect_identical(f1$scaling, f2$scaling)
  # a data frame of numeric columns is the same as the matrix
  f3 <- tpx(as.data.frame(tpx_design(df)), df$y, scale = numeric_cols, q = 1.5)
  expect_identical(unclass(f3)[fit_names], unclass(f2)[fit_names])
  nd <- tpx_data(36)[31:36, ]
  expect_identical(predict(f1, nd, interval = "jackknife"),
                   predict(f2, tpx_design(nd), interval = "jackknife"))
})

test_that("the result keeps the native fit object first, unchanged and in order", {
  fit <- tpx_fixture()
  expect_s3_class(fit, "tpx")
  expect_identical(names(fit)[1:18], fit_names)
  expect_true(all(c("call", "terms", "blueprint", "input_names", "control") %in%
                    names(fit)[-(1:18)]))
  expect_identical(names(fit$w), fit$input_names)
  expect_null(dim(fit$w))
  expect_type(fit$w, "double")
  expect_type(fit$p, "integer")
  expect_identical(dim(fit$LOO_pred), c(30L, 1L))
  # the extra elements do not disturb the native reader
  nd <- tpx_design(tpx_data())
  expect_identical(tpx_predict_cpp(fit, nd, 0.1, 4L, NA_real_),
                   tpx_predict_cpp(unclass(fit)[fit_names], nd, 0.1, 4L, NA_real_))
})

test_that("scaling equals fitting and predicting standardised inputs", {
  df <- tpx_data()
  X <- tpx_design(df)[, c("x1", "x2")]
  X[, "x2"] <- 100 * X[, "x2"] + 5
  standardise <- function(A) {
    t((t(A) - colMeans(X)) / apply(X, 2, sd))
  }
  scaled <- tpx(X, df$y)
  manual <- tpx(standardise(X), df$y, scale = FALSE)
  expect_identical(unclass(scaled)[fit_names], unclass(manual)[fit_names])
  expect_null(manual$scaling)
  nd <- tpx_design(tpx_data(36)[31:36, ])[, c("x1", "x2")]
  nd[, "x2"] <- 100 * nd[, "x2"] + 5
  expect_equal(predict(scaled, nd, interval = "band"),
               predict(manual, standardise(nd), interval = "band"), tolerance = 1e-12)
  # a constant column is centred only
  Xc <- cbind(X, k = 3)
  expect_identical(unname(tpx(Xc, df$y, theta = 1)$scaling$scale[["k"]]), 1)
  expect_error(tpx(X, df$y, scale = c(TRUE, FALSE, TRUE)), "'scale' must be TRUE, FALSE or a logical vector",
               fixed = TRUE)
})

test_that("R-style settings reach the native routine", {
  df <- tpx_data()
  X <- tpx_design(df)
  fixed <- tpx(X, df$y, theta = 0.7, fit_theta = FALSE, nugget = 0.01, q = 2)
  expect_equal(fixed$theta, 0.7, tolerance = 1e-12)
  expect_identical(fixed$nugget, 0.01)
  expect_identical(fixed$q, 2)
  expect_identical(tpx(X, df$y, noise = FALSE)$nugget, 1e-8)
  expect_false(tpx(X, df$y, noise = FALSE)$noise)
  pinned <- tpx(X, df$y, theta_bounds = c(0.5, 0.5))
  expect_equal(pinned$theta, 0.5, tolerance = 1e-12)
  # default q for p = 5 inputs with noise, and for three inputs as the
  # formula gives them (x1, g and x2: g's 0/1 columns count once)
  expect_identical(tpx(X, df$y)$q, 2.5)
  expect_identical(tpx_fixture()$q, 1.5)
})

test_that("value checks keep the native messages", {
  df <- tpx_data()
  X <- tpx_design(df)
  cases <- list(
    list(args = list(fit_theta = FALSE), msg = "If theta_fit is FALSE, theta must be provided"),
    list(args = list(theta = -1), msg = "theta must be finite and positive"),
    list(args = list(theta_bounds = c(2, 1)), msg = "theta_bound lower bound must be <= upper bound"),
    list(args = list(theta_bounds = c(2, NA)), msg = "theta_bound must provide both lower and upper bounds"),
    list(args = list(nugget = 2), msg = "nugget must be <= 1 when noise is TRUE"),
    list(args = list(q = -1), msg = "q must be finite and positive")
  )
  for (case in cases) {
    expect_error(do.call(tpx, c(list(X, df$y), case$args)), case$msg, fixed = TRUE)
  }
  X[2, 1] <- Inf
  expect_error(tpx(X, df$y), "X and y must be finite", fixed = TRUE)
})

test_that("bad inputs give R errors naming the argument", {
  df <- tpx_data()
  X <- tpx_design(df)
  chr <- data.frame(x1 = df$x1, s = as.character(df$g))
  cases <- list(
    list(quote(tpx(chr, df$y)), "'x' column 's' is character"),
    list(quote(tpx(df[c("x1", "g")], df$y)), "'x' column 'g' is a factor"),
    list(quote(tpx(X, as.character(df$y))), "'y' must be numeric"),
    list(quote(tpx(X, df$g)), "'y' must be numeric, not a factor"),
    list(quote(tpx(X, complex(real = df$y))), "'y' must be real numbers, not complex"),
    list(quote(tpx(X, df$y, nuget = 0.1)), "unknown argument(s) to tpx(): 'nuget' (did you mean 'nugget'?)"),
    list(quote(tpx(y ~ ., data = df, sacle = FALSE)), "'sacle' (did you mean 'scale'?)"),
    # hints come from every method's formals, the newer arguments included
    list(quote(tpx(X, df$y, calbrate = FALSE)), "'calbrate' (did you mean 'calibrate'?)"),
    list(quote(tpx(y ~ ., data = df, keep_matrx = FALSE)), "'keep_matrx' (did you mean 'keep_matrix'?)"),
    list(quote(tpx(X, df$y, weights = rep(1, 30))), "case weights are not supported"),
    list(quote(tpx(y ~ ., data = df, weights = x1)), "case weights are not supported"),
    list(quote(tpx(y ~ x1 + offset(x2), data = df)), "offset() terms are not supported"),
    list(quote(tpx(X, df$y, offset = df$x1)), "offsets are not supported"),
    list(quote(tpx(y ~ ., data = df, contrasts = list(g = "contr.sum"))), "'contrasts' is not supported"),
    list(quote(tpx(X, df$y, control = list(maxeval = 10))), "'control' must come from tpx_control()"),
    list(quote(tpx(g ~ x1, data = df)), "response 'g' must be numeric"),
    list(quote(tpx(as.data.frame(X), df$y[-1])), "'y' has 29 value(s) but 'x' has 30 row(s)"),
    list(quote(tpx(X, df$y, noise = NA)), "'noise' must be TRUE or FALSE"),
    list(quote(tpx(X, df$y, fit_theta = "no")), "'fit_theta' must be TRUE or FALSE"),
    list(quote(tpx(X, df$y, keep_matrix = NA)), "'keep_matrix' must be TRUE or FALSE"),
    list(quote(tpx(X, df$y, theta = c(1, 2))), "'theta' must be NULL or a single number"),
    list(quote(tpx(X, df$y, nugget = "a")), "'nugget' must be NULL or a single number"),
    list(quote(tpx(X, df$y, theta_bounds = 1)), "'theta_bounds' must be NULL or a numeric vector"),
    list(quote(tpx(~ x1, data = df)), "'formula' needs a response"),
    list(quote(tpx(X)), "argument 'y' is missing"),
    list(quote(tpx(cbind(y, x1) ~ x2, data = df)),
         "the response 'cbind(y, x1)' must be a single numeric column, not a 2-column matrix"),
    list(quote(tpx(y ~ x1 + k, data = transform(df, k = factor("a")))),
         "the factor 'k' has a single level ('a') in the rows used"),
    list(quote(tpx(X[, 0], df$y)), "'x' has no columns"),
    list(quote(tpx(cbind(X, wide = 1e300 * df$x1), df$y, scale = FALSE)),
         "input column 'wide' spans too wide a range (1.98e+300)"),
    list(quote(tpx(X, df$y * 1e300)), "'y' spans too wide a range (up to")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("inputs up to the largest double are scaled like any others", {
  df <- tpx_data()
  X <- tpx_design(df)[, c("x1", "x2")]
  want <- tpx(X, df$y, theta = 1, fit_theta = FALSE, calibrate = FALSE)
  for (factor in c(1e300, .Machine$double.xmax / max(abs(X)))) {
    got <- tpx(X * factor, df$y, theta = 1, fit_theta = FALSE, calibrate = FALSE)
    expect_equal(got$X_train, want$X_train, tolerance = 1e-12)
    expect_equal(got$scores, want$scores, tolerance = 1e-4)
    # new rows as far out as the training ones predict as before
    expect_equal(predict(got, X[1:3, ] * factor), predict(want, X[1:3, ]), tolerance = 1e-6)
  }
})

test_that("missing values stop the fit under na.fail; other actions drop them", {
  df <- tpx_data()
  df$x2[c(4, 9)] <- NA
  expect_error(tpx(y ~ ., data = df, na.action = na.fail),
               "missing values in 'data': 2 incomplete row(s) (in x2); the model needs complete rows",
               fixed = TRUE)
  X <- tpx_design(df)
  y <- df$y
  y[1] <- NA
  expect_error(tpx(X, y, na.action = "na.fail"),
               "missing values in 'x' or 'y': 3 incomplete row(s) (in x2, y)", fixed = TRUE)
  # without na.action the option decides, as in lm()
  withr::with_options(list(na.action = "na.fail"), {
    expect_error(tpx(y ~ ., data = df), "missing values in 'data'", fixed = TRUE)
  })
  withr::with_options(list(na.action = "na.exclude"), {
    expect_length(fitted(tpx(X, y, theta = 1, fit_theta = FALSE)), 30)
  })

  omitted <- tpx(y ~ ., data = df, na.action = na.omit)
  complete <- tpx(y ~ ., data = df[-c(4, 9), ])
  expect_identical(unclass(omitted)[fit_names], unclass(complete)[fit_names])
  expect_identical(tpx(X, y, na.action = "na.omit")$y_train, matrix(y[-c(1, 4, 9)], ncol = 1))

  excluded <- tpx(y ~ ., data = df, na.action = na.exclude)
  expect_length(fitted(excluded), 30)
  # print and summary say so, as summary.lm() does; a complete fit says nothing
  for (fit in list(omitted, excluded)) {
    expect_match(capture.output(print(fit)), "(2 observations deleted due to missingness)",
                 fixed = TRUE, all = FALSE)
    expect_match(capture.output(print(summary(fit))),
                 "(2 observations deleted due to missingness)", fixed = TRUE, all = FALSE)
  }
  expect_false(any(grepl("deleted", capture.output(print(complete)))))
  expect_identical(unname(is.na(residuals(excluded))), seq_len(30) %in% c(4, 9))
  expect_identical(names(fitted(excluded)), rownames(df))
})

test_that("character columns of a formula fit become one 0/1 column per level, logicals one", {
  df <- tpx_data()
  df$s <- as.character(df$g)
  df$flag <- df$x1 > 0
  fit <- tpx(y ~ x1 + s + flag, data = df)
  expect_identical(fit$input_names, c("x1", "sa", "sb", "sc", "flagTRUE"))
  # rows holding one level of s and only TRUE flags predict as within the full data
  rows <- which(df$flag & df$s == "c")
  expect_gt(length(rows), 1)
  nd <- data.frame(x1 = df$x1[rows], s = "c", flag = TRUE, row.names = rownames(df)[rows])
  expect_identical(predict(fit, nd), predict(fit, df)[rows])
})

test_that("a fit answers R's model generics as lm users expect", {
  fit <- tpx_fixture()
  nd <- tpx_data(36)[31:36, ]
  iv <- c("fit", "lwr", "upr")
  glance_cols <- c("nobs", "p", "loo_rmse", "loo_r_squared", "coverage", "evaluations",
                   "stop_reason")
  cases <- list(
    list(quote(predict(fit, nd)), "numeric", 6L, NULL),
    list(quote(predict(fit, nd, interval = "prediction")), "matrix", c(6L, 3L), iv),
    list(quote(predict(fit, nd, interval = "band", level = 0.9)), "matrix", c(6L, 3L), iv),
    list(quote(predict(fit, nd, se.fit = TRUE)), "list", 2L, c("fit", "se.fit")),
    list(quote(predict(fit, nd, interval = "prediction", se.fit = TRUE)$fit), "matrix",
         c(6L, 3L), iv),
    list(quote(predict(fit)), "numeric", 30L, NULL),
    list(quote(fitted(fit)), "numeric", 30L, NULL),
    list(quote(fitted(fit, type = "loo")), "numeric", 30L, NULL),
    list(quote(residuals(fit)), "numeric", 30L, NULL),
    list(quote(resid(fit, type = "loo")), "numeric", 30L, NULL),
    list(quote(nobs(fit)), "integer", 1L, NULL),
    list(quote(sigma(fit)), "numeric", 1L, NULL),
    list(quote(tidy(fit)), "tbl_df", c(8L, 2L), c("term", "estimate")),
    list(quote(glance(fit)), "tbl_df", c(1L, 7L), glance_cols),
    list(quote(augment(fit, newdata = nd, interval = "prediction")), "tbl_df", c(6L, 10L),
         c(".rownames", names(nd), ".fitted", ".se.fit", ".resid", ".lower", ".upper")),
    list(quote(augment(fit)), "tbl_df", c(30L, 8L),
         c(".rownames", "y", "x1", "g", "x2", ".fitted", ".se.fit", ".resid")),
    list(quote(model.matrix(fit)), "matrix", c(30L, 5L), c("x1", "ga", "gb", "gc", "x2")),
    list(quote(deviance(fit)), "numeric", 1L, NULL)
  )
  for (case in cases) {
    expect_identical(result_shape(eval(case[[1]])),
                     list(class = case[[2]], size = case[[3]], names = case[[4]]),
                     label = deparse1(case[[1]]))
  }
  expect_identical(nobs(fit), 30L)
  expect_identical(sigma(fit), sqrt(mean(residuals(fit, type = "loo")^2)))
  expect_identical(tidy(fit)$estimate, unname(c(fit$w, fit$theta, fit$nugget, fit$q)))
  expect_identical(glance(fit)$loo_rmse, sigma(fit))
  expect_identical(model.matrix(fit), tpx_scaled_design(fit, tpx_data()))
  expect_equal(deviance(fit), sum((tpx_data()$y - fitted(fit, type = "loo"))^2))
  expect_error(df.residual(fit), "has no residual degrees of freedom", fixed = TRUE)
})

test_that("update() refits with changed arguments, through either interface", {
  df <- tpx_data()
  fit <- tpx_fixture()
  refit <- update(fit, nugget = 0.1, theta = 1, fit_theta = FALSE)
  expect_identical(refit$nugget, 0.1)
  expect_identical(refit$input_names, fit$input_names)
  expect_identical(update(refit, . ~ . - g)$input_names, c("x1", "x2"))
  X <- tpx_design(df)
  mfit <- tpx(X, df$y, theta = 1, fit_theta = FALSE)
  expect_identical(update(mfit, nugget = 0.05)$nugget, 0.05)
})

test_that("formula terms work as in lm(), with lm()'s design columns", {
  withr::local_options(tpx.weight_groups = FALSE)  # as the matrix fits below
  df <- tpx_data()
  nd <- tpx_data(36)[31:36, ]
  sq <- function(z) z^2  # found through the formula's environment
  forms <- list(y ~ poly(x1, 2) + x2, y ~ splines::ns(x2, 3) + g, y ~ sq(x1) + x1:x2 + I(x2 > 0))
  for (form in forms) {
    fit <- tpx(form, data = df, theta = 1, fit_theta = FALSE, nugget = 0.05, scale = FALSE)
    ref <- lm(form, data = df)
    design <- function(d) {
      mm <- model.matrix(delete.response(terms(ref)), model.frame(delete.response(terms(ref)), d))
      mm[, colnames(mm) != "(Intercept)", drop = FALSE]
    }
    if (!"g" %in% all.vars(form)) {
      expect_equal(model.matrix(fit), design(df), ignore_attr = TRUE, label = deparse1(form))
      expect_identical(colnames(model.matrix(fit)), colnames(design(df)))
    }
    # new rows get the training basis (poly's and ns's coefficients are kept)
    expect_equal(predict(fit, nd[2, ]), predict(fit, nd)[2], label = deparse1(form))
    by_matrix <- tpx(unname(model.matrix(fit)), df$y, theta = 1, fit_theta = FALSE, nugget = 0.05,
                     scale = FALSE, q = fit$q)
    nd_design <- if ("g" %in% all.vars(form)) {
      cbind(design(nd)[, 1:3], tpx_design(nd)[, c("ga", "gb", "gc")])
    } else design(nd)
    expect_equal(unname(predict(fit, nd)), unname(predict(by_matrix, unname(nd_design))),
                 tolerance = 1e-12, label = deparse1(form))
  }
})

test_that("valid calls once refused: classed matrices, one level of a factor made in the formula", {
  df <- tpx_data()
  X <- tpx_design(df)
  classed <- structure(X, class = "foo")
  expect_identical(unclass(tpx(classed, df$y, theta = 1, fit_theta = FALSE))[fit_names],
                   unclass(tpx(X, df$y, theta = 1, fit_theta = FALSE))[fit_names])
  df$k <- rep(1:3, 10)
  fit <- tpx(y ~ x1 + factor(k), data = df, theta = 1, fit_theta = FALSE)
  rows <- which(df$k == 2)
  expect_identical(predict(fit, df[rows, ]), predict(fit, df)[rows])
  # an unseen level matches no training level: its 0/1 columns are all 0, as
  # a matrix fit of the same design predicts a row coded so by hand
  withr::local_options(tpx.bounds = "none", tpx.weight_groups = FALSE)
  fit <- tpx(y ~ x1 + factor(k), data = df, theta = 1, fit_theta = FALSE)
  expect_warning(p <- predict(fit, data.frame(x1 = 0, k = c(2, 7)), interval = "band"),
                 "level(s) not seen in the fit: '7' of 'factor(k)'", fixed = TRUE)
  expect_identical(attr(p, "unseen_levels"),
                   data.frame(row = 2L, variable = "factor(k)", level = "7"))
  by_matrix <- tpx(unname(model.matrix(fit)), df$y, theta = 1, fit_theta = FALSE, q = fit$q,
                   scale = c(TRUE, FALSE, FALSE, FALSE))
  x0 <- -fit$scaling$center[["x1"]] / fit$scaling$scale[["x1"]]  # x1 = 0 as the fit sees it
  expect_equal(unname(p[, ]), unname(predict(by_matrix, rbind(c(x0, 0, 1, 0), c(x0, 0, 0, 0)),
                                             interval = "band")[, ]), tolerance = 1e-8)
})

test_that("keep_matrix = FALSE stores no n x n matrix, and predicts as the full fit does", {
  df <- tpx_data(200)
  full <- tpx(y ~ x1 + g + x2, data = df)
  light <- tpx(y ~ x1 + g + x2, data = df, keep_matrix = FALSE)
  expect_identical(names(light)[1:17], setdiff(fit_names, "R"))
  expect_null(light[["R", exact = TRUE]])
  expect_lte(max(lengths(unclass(light))), 5 * nrow(df))
  # the search does not depend on what is kept
  for (el in setdiff(fit_names, "R")) expect_identical(light[[el]], full[[el]], label = el)
  expect_identical(light$scores, full$scores)
  # the full fit's matrix alone is 8 n^2 bytes; the light fit holds O(n p)
  n <- nrow(df)
  expect_gt(as.numeric(object.size(full)), 8 * n^2)
  expect_lt(as.numeric(object.size(light)), 8 * n^2 / 2)
  new <- tpx_data(37)[c(5, 17, 30), ]
  for (interval in c("none", "prediction", "band", "hull", "union")) {
    a <- predict(full, new, interval = interval)
    b <- predict(light, new, interval = interval)
    expect_equal(b, a, tolerance = 1e-10, label = interval)
  }
  expect_equal(predict(light, new, se.fit = TRUE), predict(full, new, se.fit = TRUE),
               tolerance = 1e-10)
})

test_that("a fit or a prediction larger than the memory it may use is refused first", {
  skip_on_cran()
  skip_on_os("windows")
  # 30,000 rows need 2 x 7.2 GB; the prediction's hand-made fit of 20,000
  # rows lacks its matrix and vectors, so it needs 2 x 3.2 GB
  out <- memory_limited_child(c(
    "i <- seq_len(30000)",
    "X <- cbind(sin(0.37 * i), cos(1.3 * i))",
    "cpu <- function() sum(proc.time()[c('user.self', 'sys.self')])",
    "t0 <- cpu()",
    "say(tryCatch({ tpx(X, sin(2 * X[, 1]) + X[, 2], control = tpx_control(model = 'exact')); 'fitted' },",
    "             error = conditionMessage))",
    "n <- 20000; x <- matrix(sin(0.37 * seq_len(n)))",
    "fit <- list(w = 1, theta = 1, nugget = 0.1, q = 0.5, noise = TRUE,",
    "            scores = rep(1, n), X_train = x, y_train = x[, 1], p = 1L)",
    "say(tryCatch({ TPX:::tpx_predict_cpp(fit, x[1:3, , drop = FALSE], 0.1, 4, NA); 'predicted' },",
    "             error = conditionMessage))",
    "say(sprintf('%.1f', cpu() - t0))",
    # by default, a size the exact model would take but memory does not
    "i <- seq_len(18000); x <- sin(0.37 * i)",
    "say(class(tpx(x, sin(2 * x), theta = 1, fit_theta = FALSE, nugget = 0.01,",
    "              control = tpx_control(block_size = 200)))[1L])"
  ), limit_kib = 4e6)
  expect_length(out, 4L)
  expect_identical(out[4], "tpx_local")
  expect_match(out[1], paste0("^not enough memory: a fit with 30000 rows needs about 13.5 GiB ",
                              "at its peak, but only [0-9.]+ GiB is available; at most [0-9]+ ",
                              "rows would fit, or use the local model, .*",
                              "tpx_control\\(model = \"local\"\\)$"))
  # the rows it names fit in what is available
  m <- as.numeric(sub(".*at most ([0-9]+) rows.*", "\\1", out[1]))
  gib <- as.numeric(sub(".*only ([0-9.]+) GiB.*", "\\1", out[1]))
  expect_lt(16 * m^2 / 2^30, gib + 0.1)
  expect_gt(16 * (m + 500)^2 / 2^30, gib - 0.1)
  expect_match(out[2], paste0("^not enough memory: predicting from a fit with 20000 rows ",
                              "needs about 6.0 GiB, but only [0-9.]+ GiB is available"))
  # refused before anything large is allocated or computed: the child's CPU
  # seconds, which a busy machine does not inflate as it does the elapsed
  # time (computing first would take minutes)
  expect_lt(as.numeric(out[3]), 5)
})

test_that("near-duplicate rows, a tied response and a far row fit, also after a subsample search", {
  d <- tied_data()
  for (control in list(tpx_control(), tpx_control(subsample = 40, refine = 2))) {
    # the near-duplicate rows are warned about; the fit goes on
    fit <- suppressWarnings(tpx(d$X, d$y, control = control))
    p <- predict(fit, d$X[c(1, 71, 80), ], interval = "prediction")
    expect_true(all(is.finite(c(fitted(fit), fit$LOO_pred, p))))
  }
})
