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
  expect_error(tpx_loo_cpp(dat$X, dat$y, 0.8, 0.05, c(1, 1, 1) / 3, 1.5), "one weight per column")
  expect_error(tpx_loo_cpp(dat$X, dat$y, 0.8, -1, c(0.5, 0.5), 1.5), "nugget")
  expect_error(tpx_loo_cpp(dat$X, dat$y[-1], 0.8, 0.05, c(0.5, 0.5), 1.5))
})
