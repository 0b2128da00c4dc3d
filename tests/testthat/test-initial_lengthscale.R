test_that("tpx_initial_lengthscale wraps the native estimate of the scaled inputs", {
  df <- tpx_data()
  X <- tpx_design(df)[, c("x1", "x2")]
  X[, "x2"] <- 50 * X[, "x2"]
  est <- tpx_initial_lengthscale(X, df$y)
  Z <- t((t(X) - colMeans(X)) / apply(X, 2, sd))
  native <- initial_lengthscale_cpp(Z, df$y, NA_real_, TRUE, TRUE, NA_real_)
  expect_identical(names(est), names(native))
  expect_equal(unname(est$w), native$w, tolerance = 1e-12)
  expect_equal(est$theta, native$theta, tolerance = 1e-12)
  expect_identical(names(est$w), c("x1", "x2"))
  expect_identical(names(est$u), c("x1", "x2"))

  raw <- tpx_initial_lengthscale(as.data.frame(X), df$y, noise = FALSE, theta = 0.5,
                                 fit_theta = FALSE, q = 2, scale = FALSE)
  expect_identical(unname(raw$w),
                   initial_lengthscale_cpp(unname(X), df$y, 0.5, FALSE, FALSE, 2)$w)
  expect_identical(raw$q, 2)
})

test_that("tpx_initial_lengthscale checks its arguments like tpx", {
  df <- tpx_data()
  X <- tpx_design(df)
  expect_error(tpx_initial_lengthscale(X, df$y[1:5]), "'y' has 5 value(s) but 'x' has 30 row(s)",
               fixed = TRUE)
  expect_error(tpx_initial_lengthscale(X, df$y, noise = NA), "'noise' must be TRUE or FALSE",
               fixed = TRUE)
  expect_error(tpx_initial_lengthscale(X, df$y, fit_theta = FALSE),
               "If theta_fit is FALSE, theta must be provided", fixed = TRUE)
  X[3, 1] <- NA
  expect_error(tpx_initial_lengthscale(X, df$y), "the model needs complete rows", fixed = TRUE)
})
