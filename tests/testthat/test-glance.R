test_that("glance gives the leave-one-out figures, and the honest coverage when the fit has it", {
  fit <- tpx_plain_fixture()
  y <- as.vector(fit$y_train)
  r <- y - as.vector(fit$LOO_pred)
  g <- glance(fit)
  expect_identical(g$nobs, 30L)
  expect_identical(g$p, 5L)
  expect_equal(g$loo_r_squared, 1 - sum(r^2) / sum((y - mean(y))^2))
  expect_true(is.na(g$coverage))
  expect_identical(g[c("evaluations", "stop_reason")],
                   tibble::tibble(evaluations = as.integer(fit$search$evaluations),
                                  stop_reason = fit$search$stop_reason))
  honest <- tpx_fixture()
  expect_identical(glance(honest)$coverage, honest$honest_coverage)
  expect_equal(honest$honest_coverage, summary(honest, levels = 0.95)$coverage$coverage)
})
