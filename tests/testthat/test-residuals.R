test_that("residuals are the response less the in-sample or leave-one-out fit", {
  fit <- tpx_fixture()
  df <- tpx_data()
  expect_identical(residuals(fit), setNames(df$y - predict(fit, df), rownames(df)))
  expect_identical(residuals(fit, type = "loo"),
                   setNames(df$y - as.vector(fit$LOO_pred), rownames(df)))
  # the leave-one-out residuals are the larger, as out-of-sample errors are
  expect_gt(sum(residuals(fit, type = "loo")^2), sum(residuals(fit)^2))
})
