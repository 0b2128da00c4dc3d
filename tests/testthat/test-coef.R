test_that("coef gives the hyperparameters and the named input weights", {
  fit <- tpx_fixture()
  cf <- coef(fit)
  expect_identical(names(cf), c("theta", "nugget", "q", paste0("w.", fit$input_names)))
  expect_identical(unname(cf), c(fit$theta, fit$nugget, fit$q, unname(fit$w)))
})
