test_that("each interval type has its shape and names", {
  fit <- tpx_fixture()
  nd <- tpx_data(36)[31:36, ]
  none <- predict(fit, nd)
  expect_type(none, "double")
  expect_null(dim(none))
  expect_identical(names(none), paste0("r", 31:36))
  for (type in c("prediction", "band", "jackknife", "hull", "union")) {
    p <- predict(fit, nd, interval = type)
    expect_true(is.matrix(p))
    expect_identical(dimnames(p), list(paste0("r", 31:36), c("fit", "lwr", "upr")))
    expect_identical(p[, "fit"], none)
    expect_true(all(p[, "lwr"] <= p[, "fit"] & p[, "fit"] <= p[, "upr"]))
    expect_identical(is.null(attr(p, "intervals")), type != "union")
  }
  # the default interval is "none"; names are exact, a near miss gets a hint
  expect_error(predict(fit, nd, interval = "jack"), "Did you mean \"jackknife\"?", fixed = TRUE)
  # "prediction" is the jackknife, and the default level is 0.95
  expect_identical(predict(fit, nd, interval = "prediction"),
                   predict(fit, nd, interval = "jackknife", level = 0.95))
})

test_that("interval types map to the native types with alpha = 1 - level", {
  fit <- tpx_fixture()
  nd <- tpx_data(36)[31:36, ]
  X <- tpx_scaled_design(fit, nd)
  jk <- tpx_predict_cpp(fit, X, 0.2, 4L, NA_real_)
  p <- predict(fit, nd, interval = "jackknife", level = 0.8)
  expect_identical(unname(p[, "lwr"]), as.vector(jk$lower))
  expect_identical(unname(p[, "upr"]), as.vector(jk$upper))
  hull <- tpx_predict_cpp(fit, X, 0.2, 3L, NA_real_)
  expect_identical(unname(predict(fit, nd, interval = "hull", level = 0.8)[, "upr"]),
                   as.vector(hull$upper))
})

test_that("union reports its pieces and their outer ends", {
  fit <- tpx_fixture()
  nd <- tpx_data(36)[31:36, ]
  u <- predict(fit, nd, interval = "union", level = 0.8)
  pieces <- attr(u, "intervals")
  expect_identical(names(pieces), rownames(u))
  native <- tpx_predict_cpp(fit, tpx_scaled_design(fit, nd), 0.2, 2L, NA_real_)
  expect_identical(unname(pieces), native$intervals)
  for (i in seq_along(pieces)) {
    piece <- pieces[[i]]
    expect_identical(colnames(piece), c("lower", "upper"))
    if (nrow(piece) == 0) {
      expect_true(is.na(u[i, "lwr"]) && is.na(u[i, "upr"]))
    } else {
      expect_identical(u[[i, "lwr"]], min(piece[, "lower"]))
      expect_identical(u[[i, "upr"]], max(piece[, "upper"]))
    }
  }
  h <- predict(fit, nd, interval = "hull", level = 0.8)
  expect_equal(u[, c("lwr", "upr")], h[, c("lwr", "upr")], ignore_attr = TRUE)
})

test_that("band multiplies the unit band by the ceiling((n + 1) level)-th smallest score", {
  fit <- tpx_fixture()
  nd <- tpx_data(36)[31:36, ]
  unit <- tpx_predict_cpp(fit, tpx_scaled_design(fit, nd), 0.5, 1L, 1)
  unit_half <- as.vector(unit$upper - unit$mean)
  scores <- sort(as.vector(fit$scores))
  # n = 30: rank 16 at 0.5, 28 at 0.9, and 31 > n capped to 30 at 0.97
  for (case in list(c(0.5, 16), c(0.9, 28), c(0.97, 30))) {
    p <- predict(fit, nd, interval = "band", level = case[1])
    expect_equal(unname(p[, "upr"] - p[, "fit"]), unit_half * scores[case[2]],
                 tolerance = 1e-12)
    expect_equal(unname(p[, "fit"] - p[, "lwr"]), unit_half * scores[case[2]],
                 tolerance = 1e-12)
  }
})

test_that("a band that would need a non-finite score is refused in the user's terms", {
  fit <- unsealed(tpx_fixture())
  # a leave-one-out standard deviation of 0 makes the largest score infinite
  fit$scores[which.max(fit$scores)] <- Inf
  nd <- tpx_data(36)[31:36, ]
  expect_error(predict(fit, nd, interval = "band", level = 0.97), "choose a lower 'level'")
  expect_equal(dim(predict(fit, nd, interval = "band", level = 0.5)), c(6L, 3L))
})

test_that("chunked prediction equals one call exactly", {
  # the native chunks; the bounds of test-bounds.R come after them
  withr::local_options(tpx.bounds = "none")
  fit <- tpx_fixture()
  nd <- tpx_data(47)
  for (type in c("none", "band", "jackknife", "hull", "union")) {
    whole <- predict(fit, nd, interval = type, chunk_size = 1000)
    # 46 leaves a last chunk of one row; the largest integer must not overflow
    for (size in list(1, 7, 46, 47L, .Machine$integer.max)) {
      expect_identical(predict(fit, nd, interval = type, chunk_size = size), whole)
    }
  }
})

test_that("factors in newdata may hold a subset of the levels", {
  fit <- tpx_fixture()
  nd <- tpx_data(36)[31:36, ]
  nd$g <- factor(rep("b", 6))
  expect_identical(levels(nd$g), "b")
  X <- tpx_scaled_design(fit, nd)
  expect_identical(unname(predict(fit, nd)),
                   as.vector(tpx_predict_cpp(fit, X, 0.1, 0L, NA_real_)$mean))
  nd$g <- "b"
  expect_identical(unname(predict(fit, nd)),
                   as.vector(tpx_predict_cpp(fit, X, 0.1, 0L, NA_real_)$mean))
})

test_that("missing newdata predicts the training rows", {
  fit <- tpx_fixture()
  df <- tpx_data()
  expect_identical(predict(fit), predict(fit, df))
  expect_identical(predict(fit, interval = "band"), predict(fit, df, interval = "band"))
  expect_identical(names(predict(fit)), rownames(df))
})

test_that("rows with missing or infinite values predict as NA without disturbing the others", {
  fit <- tpx_fixture()
  nd <- tpx_data(36)[31:36, ]
  full <- predict(fit, nd, interval = "union")
  nd$x2[2] <- NA
  nd$x1[4] <- Inf
  p <- predict(fit, nd, interval = "union")
  expect_true(all(is.na(p[c(2, 4), ])))
  expect_identical(nrow(attr(p, "intervals")[[2]]), 0L)
  expect_identical(p[-c(2, 4), ], full[-c(2, 4), ])
  expect_identical(predict(fit, nd[0, ]), setNames(numeric(0), character(0)))
})

test_that("rows far beyond the training inputs get the model's limit; their intervals NA with a warning", {
  # the model's own arithmetic, before the bounds of test-bounds.R
  withr::local_options(tpx.bounds = "none")
  fit <- tpx_fixture()
  far <- tpx_data(33)[31:33, ]
  far$x1 <- far$x1 * 1e160
  # beyond the largest double once scaled
  far$x2[2] <- .Machine$double.xmax
  # every kernel weight alike: the mean is sum(v) / sum(d)
  limit <- sum(fit$v) / sum(fit$d)
  # sum(v) cancels: its rounding, in any summation order, bounds the agreement
  tol <- 64 * .Machine$double.eps * sum(abs(fit$v)) / abs(sum(fit$v))
  expect_equal(unname(predict(fit, far)), rep(limit, 3), tolerance = tol)
  for (interval in c("prediction", "band", "union")) {
    expect_warning(p <- predict(fit, far, interval = interval),
                   "3 row(s) of 'newdata' lie so far from the training inputs", fixed = TRUE)
    expect_equal(unname(p[, "fit"]), rep(limit, 3), tolerance = tol)
    expect_true(all(is.na(p[, c("lwr", "upr")])))
  }
  expect_warning(se <- predict(fit, far, se.fit = TRUE)$se.fit, "lie so far")
  expect_true(all(is.na(se)))
})

test_that("a finite row a formula's term cannot take gives NA with a warning; an infinite one NA", {
  df <- tpx_data()
  fit <- tpx(y ~ poly(x1, 2) + splines::ns(x2, 3), data = df, theta = 1, fit_theta = FALSE,
             nugget = 0.05, calibrate = FALSE)
  nd <- tpx_data(33)[31:33, ]
  ok <- predict(fit, nd, interval = "prediction")
  far <- nd
  far$x1[2] <- 1e200  # finite, but poly() squares it past the largest double
  expect_warning(p <- predict(fit, far, interval = "prediction"),
                 "1 row(s) of 'newdata' (2) are finite but give non-finite model inputs", fixed = TRUE)
  expect_true(all(is.na(p[2, ])))
  expect_identical(p[-2, ], ok[-2, ])
  # ns() refuses an infinite value for the whole call; here only its row is lost
  inf <- nd
  inf$x2[3] <- -Inf
  expect_silent(p <- predict(fit, inf))
  expect_true(is.na(p[3]))
  expect_identical(p[-3], ok[-3, "fit"])
})

test_that("stored vectors edited into NaN are refused, naming the element", {
  fit <- tpx_fixture()
  nd <- tpx_data(33)[31:33, ]
  for (name in c("v", "d", "Rd", "dInv", "b", "Xw_train")) {
    g <- fit
    g[[name]] <- g[[name]] * NaN
    msg <- sprintf("the fit's element '%s' must hold finite numbers", name)
    expect_error(predict(g, nd), msg, fixed = TRUE)
    expect_error(fitted(g), msg, fixed = TRUE)
  }
  # a missing one is rebuilt, as the stored fit's reader does
  bare <- structure(unclass(fit)[setdiff(names(fit), c("v", "d"))], class = "tpx")
  expect_equal(predict(bare, nd), predict(fit, nd), tolerance = 1e-8)
})

test_that("matrix fits match newdata columns by name, or by position without names", {
  df <- tpx_data()
  X <- tpx_design(df)
  fit <- tpx(X, df$y)
  nd <- tpx_design(tpx_data(36)[31:36, ])
  ref <- predict(fit, nd)
  expect_identical(predict(fit, nd[, 5:1]), ref)
  expect_identical(predict(fit, as.data.frame(nd)), ref)
  expect_identical(names(ref), paste0("r", 31:36))
  expect_error(predict(fit, nd[, -2]), "'newdata' lacks the input column(s) 'ga'", fixed = TRUE)

  anon <- tpx(unname(X), df$y)
  expect_identical(anon$input_names, paste0("x", 1:5))
  expect_identical(unname(predict(anon, unname(nd))), unname(ref))
  expect_error(predict(anon, nd[, 1:4]), "'newdata' must have 5 column(s)", fixed = TRUE)
})

test_that("bad arguments give R errors naming the argument", {
  fit <- tpx_fixture()
  nd <- tpx_data(36)[31:36, ]
  wrong_type <- nd
  wrong_type$x1 <- as.character(wrong_type$x1)
  cases <- list(
    list(quote(predict(fit, nd[c("x1", "g")])), "'newdata' lacks the variable(s) 'x2'"),
    list(quote(predict(fit, wrong_type)), "'newdata' does not match the model's inputs"),
    list(quote(predict(fit, nd, levle = 0.9)), "unknown argument(s) to predict(): 'levle' (did you mean 'level'?)"),
    list(quote(predict(fit, nd, se.fit = NA)), "'se.fit' must be TRUE or FALSE"),
    list(quote(predict(fit, 1:3)), "'newdata' must be a data frame"),
    list(quote(predict(fit, nd, interval = "bands")), "`interval` must be one of"),
    list(quote(predict(fit, nd, interval = c("band", "hull"))), "`interval` must be one of"),
    list(quote(predict(fit, nd, chunk_size = 0)), "'chunk_size' must be NULL or a positive whole number")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  for (level in list(0, 1, -0.1, 90, NA, c(0.8, 0.9), "0.9")) {
    expect_error(predict(fit, nd, interval = "band", level = level),
                 "'level' must be a single number strictly between 0 and 1", fixed = TRUE)
  }
})

test_that("se.fit is the unit band's half-width on the response's scale", {
  for (fit in list(tpx_fixture(), tpx_plain_fixture())) {
    nd <- tpx_data(36)[31:36, ]
    unit <- tpx_predict_cpp(fit, tpx_scaled_design(fit, nd), 0.5, 1L, 1)
    # the scale of the standardised leave-one-out residuals, from the fit's parts
    y <- as.vector(fit$y_train)
    loo_scale <- if (identical(fit$calibration, "plain")) {
      sqrt(mean(((y - as.vector(fit$LOO_pred)) / fit$loo_sd)^2))
    } else sqrt(mean(as.vector(fit$scores)^2))
    s <- predict(fit, nd, se.fit = TRUE)
    expect_named(s, c("fit", "se.fit"))
    expect_identical(s$fit, predict(fit, nd))
    expect_equal(unname(s$se.fit), as.vector(unit$upper - unit$mean) * loo_scale,
                 tolerance = 1e-10)
    expect_identical(names(s$se.fit), rownames(nd))
    # on the response's scale: comparable with the leave-one-out error
    ratio <- median(predict(fit, se.fit = TRUE)$se.fit) / sigma(fit)
    expect_true(ratio > 0.5 && ratio < 2, label = sprintf("se.fit / loo rmse = %.3g", ratio))
    b <- predict(fit, nd, interval = "band", level = 0.8, se.fit = TRUE)
    mult <- sort(as.vector(fit$scores))[ceiling(31 * 0.8)]
    expect_equal(b$fit[, "upr"] - b$fit[, "fit"], mult / loo_scale * b$se.fit, tolerance = 1e-10)
  }
})
