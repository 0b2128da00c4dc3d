test_that("data frames of every shape fit with the defaults, by formula and by recipe", {
  skip_if_not_installed("recipes")
  shapes <- wide_shapes()
  for (nm in names(shapes)) {
    df <- shapes[[nm]]
    train <- df[-(1:10), ]
    test <- df[1:10, ]
    fit <- tpx(y ~ ., data = train)
    expect_sensible_fit(fit, test, paste(nm, "formula"))
    rec <- recipes::recipe(y ~ ., data = train)
    by_recipe <- tpx(rec, data = train)
    expect_sensible_fit(by_recipe, test, paste(nm, "recipe"))
    # both code a factor as one 0/1 column per level, in the same order
    expect_identical(ncol(by_recipe$X_train), ncol(fit$X_train), label = nm)
  }
  # q counts a factor once: 10 factors of 50 levels are 10 inputs, not 500
  many <- tpx(y ~ ., data = shapes$many, calibrate = FALSE)
  expect_identical(ncol(many$X_train), 500L)
  expect_identical(many$q, 5)
})

test_that("the default q counts inputs as given, up to a cap; a given q is kept", {
  df <- data.frame(matrix(rnorm(40 * 50), 40), y = rnorm(40))
  expect_identical(tpx(y ~ ., data = df, calibrate = FALSE)$q, TPX:::q_inputs / 2)
  expect_identical(tpx(y ~ ., data = df, calibrate = FALSE, noise = FALSE)$q,
                   (TPX:::q_inputs + 1) / 2)
  expect_identical(tpx(y ~ X1 + X2 + X3, data = df, calibrate = FALSE)$q, 1.5)
  expect_identical(tpx(y ~ X1 + X2 + X3, data = df, q = 7, calibrate = FALSE)$q, 7)
})

test_that("a level not seen in the fit is predicted apart from every training level", {
  skip_if_not_installed("recipes")
  withr::local_options(tpx.bounds = "none")
  df <- wide_shapes()$mixed
  train <- df[df$h != "w" & df$g != "g07", ]
  new <- df[c(1:3, which(df$h == "w")[1:2], which(df$g == "g07")[1]), ]
  rec <- recipes::recipe(y ~ ., data = train)
  for (fit in list(tpx(y ~ ., data = train), tpx(rec, data = train))) {
    expect_warning(p <- predict(fit, new, interval = "prediction"),
                   "not seen in the fit: .*'w' of 'h'")
    unseen <- attr(p, "unseen_levels")
    expect_identical(unseen$row, sort(c(which(new$h == "w"), which(new$g == "g07"))))
    expect_setequal(unseen$level[unseen$variable == "h"], "w")
    expect_true(all(is.finite(p)))
    # the row coded by hand: the factor's 0/1 columns all 0
    cols <- grep("^h", colnames(fit$X_train))
    X0 <- suppressWarnings(TPX:::prediction_inputs(fit, new))
    expect_true(all(X0[new$h == "w", cols] == 0))
    # the other rows are predicted as without the unseen ones
    seen <- setdiff(seq_len(nrow(new)), unseen$row)
    expect_identical(p[seen, ], predict(fit, new[seen, ], interval = "prediction"))
  }
})

test_that("units do not matter: a response or an input times a constant", {
  set.seed(3905)
  n <- 60
  df <- data.frame(a = runif(n), b = runif(n), c = runif(n))
  df$y <- sin(3 * df$a) + df$b^2 + rnorm(n, sd = 0.1)
  new <- data.frame(a = c(0.2, 0.7), b = c(0.5, 0.1), c = c(0.3, 0.9))
  ref <- tpx(y ~ ., data = df)
  ref_p <- predict(ref, new, interval = "prediction")
  hyper <- function(f) c(f$theta, f$nugget, f$w)
  for (k in c(1e-150, 1e-6, 1e-3, 1e3, 1e6, 1e100)) {
    scaled_y <- transform(df, y = k * y)
    f <- tpx(y ~ ., data = scaled_y)
    expect_equal(hyper(f), hyper(ref), tolerance = 1e-6, label = paste("y times", k))
    expect_equal(predict(f, new, interval = "prediction") / k, ref_p, tolerance = 1e-6,
                 label = paste("y times", k))
    scaled_x <- transform(df, b = k * b)
    f <- tpx(y ~ ., data = scaled_x)
    expect_equal(hyper(f), hyper(ref), tolerance = 1e-6, label = paste("b times", k))
    expect_equal(predict(f, transform(new, b = k * b), interval = "prediction"), ref_p,
                 tolerance = 1e-6, label = paste("b times", k))
  }
})

test_that("with tpx.weight_groups a factor's 0/1 columns share one weight, by formula and by recipe", {
  skip_if_not_installed("recipes")
  withr::local_options(tpx.weight_groups = TRUE)
  df <- wide_shapes()$mixed
  fit <- tpx(y ~ ., data = df, calibrate = FALSE)
  by_recipe <- tpx(recipes::recipe(y ~ ., data = df), data = df, calibrate = FALSE)
  for (v in c("g", "h", "s")) {
    expect_length(unique(fit$w[fit$input_terms == v]), 1L)
    expect_length(unique(by_recipe$w[startsWith(names(by_recipe$w), v)]), 1L)
  }
  # the default gives a weight per column, as fits made before: g's
  # columns then leave their common start
  withr::local_options(tpx.weight_groups = FALSE)
  free <- tpx(y ~ ., data = df[df$g %in% c("g01", "g02", "g03", "g04"), ], calibrate = FALSE)
  expect_gt(length(unique(free$w[free$input_terms == "g"])), 1L)
})
