test_that("augment adds predictions, residuals where the response is known, and intervals", {
  fit <- tpx_fixture()
  nd <- tpx_data(36)[31:36, ]
  a <- augment(fit, newdata = nd, interval = "band", level = 0.8)
  p <- predict(fit, nd, interval = "band", level = 0.8)
  expect_identical(a$.fitted, unname(p[, "fit"]))
  expect_identical(a$.lower, unname(p[, "lwr"]))
  expect_identical(a$.upper, unname(p[, "upr"]))
  expect_identical(a$.resid, nd$y - a$.fitted)
  expect_identical(a$.rownames, rownames(nd))
  # no response in newdata: no residuals
  expect_false(".resid" %in% names(augment(fit, newdata = nd[c("x1", "g", "x2")])))
  # the training data, in-sample
  a0 <- augment(fit, data = tpx_data())
  expect_identical(a0$.fitted, unname(fitted(fit)))
  expect_identical(a0$.resid, unname(residuals(fit)))
  expect_error(augment(fit, data = tpx_data(20)), "'data' has 20 row(s) but the fit has 30",
               fixed = TRUE)
})

test_that("augment pads rows dropped with na.exclude", {
  df <- tpx_data()
  df$x2[3] <- NA
  fit <- tpx(y ~ x1 + x2, data = df, na.action = na.exclude, theta = 1, fit_theta = FALSE)
  a <- augment(fit, data = df)
  expect_identical(nrow(a), 30L)
  expect_true(is.na(a$.fitted[3]) && is.na(a$.resid[3]))
  expect_identical(sum(is.na(a$.fitted)), 1L)
})
