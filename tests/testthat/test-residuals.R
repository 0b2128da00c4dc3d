test_that("residuals are the leave-one-out residuals", {
  fit <- tpx_fixture()
  df <- tpx_data()
  expect_identical(residuals(fit), setNames(df$y - as.vector(fit$LOO_pred), rownames(df)))
})
