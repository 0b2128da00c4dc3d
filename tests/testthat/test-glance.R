test_that("glance gives the leave-one-out figures, and the honest coverage when the fit has it", {
  fit <- tpx_fixture()
  y <- as.vector(fit$y_train)
  r <- y - as.vector(fit$LOO_pred)
  g <- glance(fit)
  expect_identical(g$nobs, 30L)
  expect_identical(g$p, 5L)
  expect_equal(g$loo_r_squared, 1 - sum(r^2) / sum((y - mean(y))^2))
  expect_true(is.na(g$coverage) && is.na(g$evaluations) && is.na(g$stop_reason))
  fit$honest_coverage <- 0.93
  expect_identical(glance(fit)$coverage, 0.93)
})
