test_that("print shows the fit's figures", {
  fit <- tpx_fixture()
  out <- capture.output(print(fit, digits = 4))
  expect_match(out, "n = 30 training rows, p = 5 inputs", fixed = TRUE, all = FALSE)
  expect_match(out, "nugget = .* \\(searched\\)", all = FALSE)
  # the leave-one-out RMSE from the residuals, to the digits asked for
  rmse <- sqrt(mean((tpx_data()$y - fit$LOO_pred)^2))
  expect_match(out, paste("Leave-one-out RMSE:", format(signif(rmse, 4))), fixed = TRUE,
               all = FALSE)
  expect_output(print(fit, max_weights = 2), "Largest input weights (2 of 5)", fixed = TRUE)
})
