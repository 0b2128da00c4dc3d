test_that("fitted values are the leave-one-out predictions", {
  fit <- tpx_fixture()
  df <- tpx_data()
  expect_identical(fitted(fit), setNames(as.vector(fit$LOO_pred), rownames(df)))
})
