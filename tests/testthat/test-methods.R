test_that("print and summary show the fit's figures", {
  fit <- tpx_fixture()
  out <- capture.output(print(fit))
  expect_match(out, "n = 30 training rows, p = 5 inputs", fixed = TRUE, all = FALSE)
  expect_match(out, "nugget = .* \\(searched\\)", all = FALSE)
  expect_match(out, "Leave-one-out RMSE", fixed = TRUE, all = FALSE)
  expect_output(print(fit, max_weights = 2), "Largest input weights (2 of 5)", fixed = TRUE)

  s <- summary(fit)
  expect_s3_class(s, "summary.tpx")
  y <- as.vector(fit$y_train)
  loo <- as.vector(fit$LOO_pred)
  expect_equal(s$loo_rmse, sqrt(mean((y - loo)^2)))
  expect_equal(s$loo_r_squared, 1 - sum((y - loo)^2) / sum((y - mean(y))^2))
  # leave-one-out coverage of the band: the share of scores within the multiplier
  scores <- sort(as.vector(fit$scores))
  expect_identical(s$coverage$multiplier, scores[c(16, 25, 28, 30)])
  expect_identical(s$coverage$loo_coverage, c(16, 25, 28, 30) / 30)
  expect_output(print(s), "Band intervals, leave-one-out coverage", fixed = TRUE)
  for (levels in list(2, c(0.5, 1), NA, "0.9")) {
    expect_error(summary(fit, levels = levels),
                 "'levels' must be numbers strictly between 0 and 1", fixed = TRUE)
  }
})

test_that("coef, fitted and residuals are the hyperparameters and leave-one-out figures", {
  fit <- tpx_fixture()
  cf <- coef(fit)
  expect_identical(names(cf), c("theta", "nugget", "q", paste0("w.", fit$input_names)))
  expect_identical(unname(cf), c(fit$theta, fit$nugget, fit$q, unname(fit$w)))
  df <- tpx_data()
  expect_identical(fitted(fit), setNames(as.vector(fit$LOO_pred), rownames(df)))
  expect_identical(residuals(fit), setNames(df$y - as.vector(fit$LOO_pred), rownames(df)))
})

test_that("plot draws both panels to a file device", {
  fit <- tpx_fixture()
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  plot(fit)
  plot(fit, which = 2, level = 0.5)
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
  unlink(file)
  expect_error(plot(fit, which = 3), "'which'", fixed = TRUE)
})
