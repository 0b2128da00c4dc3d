test_that("coef, fitted and residuals against the leave-one-out reference and predict()", {
  fit <- tpx_fixture()
  df <- tpx_data()
  y <- setNames(df$y, rownames(df))
  # the leave-one-out predictions by deleting each row and solving again
  ref <- ref_fit_object(fit$X_train, df$y, fit$theta, fit$q, fit$nugget, unname(fit$w))
  loo <- setNames(as.vector(ref$LOO_pred), rownames(df))
  in_sample <- predict(fit, df)
  cases <- list(
    list(got = coef(fit),
         want = c(theta = fit$theta, nugget = fit$nugget, q = fit$q,
                  setNames(unname(fit$w), paste0("w.", fit$input_names)))),
    list(got = fitted(fit, type = "loo"), want = loo),
    list(got = residuals(fit, type = "loo"), want = y - loo),
    list(got = fitted(fit), want = in_sample),
    list(got = residuals(fit), want = y - in_sample)
  )
  for (cs in cases) expect_equal(cs$got, cs$want, tolerance = 1e-8)
  # the nugget makes the model a smoother, and out-of-sample errors are larger
  expect_true(all(abs(fitted(fit) - y) > 0))
  expect_gt(sum(residuals(fit, type = "loo")^2), sum(residuals(fit)^2))
  expect_error(fitted(fit, type = "response"), "`type` must be one of", fixed = TRUE)
})
