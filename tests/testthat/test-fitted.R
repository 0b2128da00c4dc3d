test_that("fitted values are the in-sample predictions, or the leave-one-out ones", {
  fit <- tpx_fixture()
  df <- tpx_data()
  expect_identical(fitted(fit), predict(fit))
  expect_identical(fitted(fit, type = "loo"), setNames(as.vector(fit$LOO_pred), rownames(df)))
  # the nugget makes the model a smoother: it does not reproduce the responses
  expect_true(all(abs(fitted(fit) - df$y) > 0))
  expect_error(fitted(fit, type = "response"), "'arg' should be one of")
})
