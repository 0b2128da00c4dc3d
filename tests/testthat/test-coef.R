test_that("coef, fitted and residuals against the leave-one-out reference", {
  fit <- tpx_fixture()
  df <- tpx_data()
  # the leave-one-out predictions by deleting each row and solving again
  ref <- ref_fit_object(fit$X_train, df$y, fit$theta, fit$q, fit$nugget, unname(fit$w))
  loo <- setNames(as.vector(ref$LOO_pred), rownames(df))
  cases <- list(
    list(got = coef(fit),
         want = c(theta = fit$theta, nugget = fit$nugget, q = fit$q,
                  setNames(unname(fit$w), paste0("w.", fit$input_names)))),
    list(got = fitted(fit), want = loo),
    list(got = residuals(fit), want = setNames(df$y, rownames(df)) - loo)
  )
  for (cs in cases) expect_equal(cs$got, cs$want, tolerance = 1e-8)
})
