test_that("print shows the fit's figures", {
  fit <- tpx_fixture()
  out <- capture.output(print(fit))
  expect_match(out, "n = 30 training rows, p = 5 inputs", fixed = TRUE, all = FALSE)
  expect_match(out, "nugget = .* \\(searched\\)", all = FALSE)
  expect_match(out, "Leave-one-out RMSE", fixed = TRUE, all = FALSE)
  expect_output(print(fit, max_weights = 2), "Largest input weights (2 of 5)", fixed = TRUE)
})
