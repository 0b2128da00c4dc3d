test_that("summary gives the leave-one-out figures and the band's coverage", {
  fit <- tpx_fixture()
  s <- summary(fit)
  expect_s3_class(s, "summary.tpx")
  y <- as.vector(fit$y_train)
  loo <- as.vector(fit$LOO_pred)
  expect_equal(s$loo_rmse, sqrt(mean((y - loo)^2)))
  expect_equal(s$loo_r_squared, 1 - sum((y - loo)^2) / sum((y - mean(y))^2))
  # leave-one-out coverage of the band: the share of scores within the multiplier
  scores <- sort(as.vector(fit$scores))
  expect_identical(s$coverage$multiplier, scores[c(16, 25, 28, 30)])
  expect_identical(s$coverage$loo_coverage, c(16, 25, 28, 30) / 30)
  expect_output(print(s), "Band intervals, leave-one-out coverage", fixed = TRUE)
  for (levels in list(2, c(0.5, 1), NA, "0.9")) {
    expect_error(summary(fit, levels = levels),
                 "'levels' must be numbers strictly between 0 and 1", fixed = TRUE)
  }
})
