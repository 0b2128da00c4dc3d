test_that("tied rows are left out together, as deleting the whole group and solving again", {
  dat <- ref_tied_data()
  w <- c(0.5, 0.3, 0.2)
  for (nugget in c(0.05, 1e-4)) {
    got <- tpx_loo_cpp(dat$X, dat$y, 0.8, nugget, w, 1.5)
    ref <- ref_group_loo(dat$X, dat$y, 0.8, 1.5, nugget, w)
    expect_identical(tabulate(ref$groups)[c(2, 5)], c(2L, 3L))
    expect_lt(max_rel_diff(got$LOO_pred, ref$LOO_pred), 1e-9, label = nugget)
    expect_lt(max_rel_diff(got$sigma, ref$sd), 1e-9, label = nugget)
    expect_lt(max_rel_diff(got$scores, ref$scores), 1e-9, label = nugget)
    expect_equal(got$loo_mse, mean((dat$y - ref$LOO_pred)^2), tolerance = 1e-9)
  }
})

test_that("a fit with tied rows stores the leave-group-out statistics of its hyperparameters", {
  dat <- ref_tied_data()
  fit <- fit_model(dat$X, dat$y)
  ref <- ref_group_loo(dat$X, dat$y, fit$theta, fit$q, fit$nugget, fit$w)
  expect_lt(max_rel_diff(fit$LOO_pred, ref$LOO_pred), 1e-8)
  expect_lt(max_rel_diff(fit$scores, ref$scores), 1e-8)
  got <- tpx_loo_cpp(dat$X, dat$y, fit$theta, fit$nugget, fit$w, fit$q)
  expect_identical(got$LOO_pred, fit$LOO_pred)
  expect_identical(got$scores, fit$scores)
})

test_that("without ties the statistics are the leave-one-out ones of the fit", {
  dat <- ref_data(16, 2)
  fit <- fit_model(dat$X, dat$y)
  got <- tpx_loo_cpp(dat$X, dat$y, fit$theta, fit$nugget, fit$w, fit$q)
  expect_identical(got$LOO_pred, fit$LOO_pred)
  expect_identical(got$scores, fit$scores)
  ref <- ref_fit_object(dat$X, dat$y, fit$theta, fit$q, fit$nugget, fit$w)
  expect_lt(max_rel_diff(got$sigma, abs(dat$y - ref$LOO_pred) / ref$scores), 1e-8)
})

test_that("a data set with every row doubled fits like the original", {
  train <- ref_data(40, 3)
  test <- ref_data(200, 3, shift = 500)
  one <- fit_model(train$X, train$y)
  two <- fit_model(rbind(train$X, train$X), c(train$y, train$y))
  rmse <- function(fit) {
    sqrt(mean((test$y - tpx_predict_cpp(fit, test$X, 0.1, 0L, 0)$mean)^2))
  }
  # Left out alone, a row would be predicted by its twin: the nugget would
  # go to its bound and the length scale collapse.
  expect_lt(abs(log(two$theta / one$theta)), log(1.5))
  expect_lt(abs(log(rmse(two) / rmse(one))), log(1.25))
})

test_that("the leave-out routine checks its arguments", {
  dat <- ref_data(8, 2)
  X <- dat$X
  y <- dat$y
  w <- c(0.5, 0.5)
  cases <- list(
    list(list(X, y, 0.8, 0.05, c(1, 1, 1) / 3, 1.5), "w must have one weight per column of X"),
    list(list(X, y, 0.8, -1, w, 1.5), "nugget must be finite and nonnegative"),
    list(list(X, y[-1], 0.8, 0.05, w, 1.5), "nrow(X) must equal length(y)"),
    list(list(format(X), y, 0.8, 0.05, w, 1.5), "'X' must be a numeric matrix"),
    list(list(X + 0i, y, 0.8, 0.05, w, 1.5), "'X' must be a numeric matrix"),
    list(list(as.vector(X), y, 0.8, 0.05, w, 1.5), "'X' must be a numeric matrix"),
    list(list(X, factor(y), 0.8, 0.05, w, 1.5), "'y' must be a numeric vector"),
    list(list(X, y, NULL, 0.05, w, 1.5), "'theta' must be a single number"),
    list(list(X, y, "1", 0.05, w, 1.5), "'theta' must be a single number"),
    list(list(X, y, NA, 0.05, w, 1.5), "theta must be finite and positive"),
    list(list(X, y, 0.8, c(0.1, 0.2), w, 1.5), "'nugget' must be a single number"),
    list(list(X, y, 0.8, 0.05, c(0.5, NaN), 1.5), "w must be nonnegative weights summing to 1"),
    list(list(X, y, 0.8, 0.05, list(0.5, 0.5), 1.5), "'w' must be a numeric vector"),
    list(list(X, y, 0.8, 0.05, w, -1), "q must be finite and positive"),
    list(list(X, y * 1e300, 0.8, 0.05, w, 1.5), "'y' spans too wide a range"),
    list(list(X * 1e300, y, 0.8, 0.05, w, 1.5), "column 1 of 'X' spans too wide a range")
  )
  for (cs in cases) {
    expect_error(do.call(tpx_loo_cpp, cs[[1]]), cs[[2]], fixed = TRUE, info = cs[[2]])
  }
})
