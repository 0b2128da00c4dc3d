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
  # the search's own report
  expect_match(out, sprintf("Search: %d evaluations", fit$search$evaluations), fixed = TRUE,
               all = FALSE)
  fit$search <- NULL
  expect_false(any(grepl("Search", capture.output(print(fit)))))
})

test_that("print and summary report the search, and say when it stopped at its cap", {
  fit <- tpx_fixture()
  fit$search <- list(evaluations = 125L, stop_reason = "max_evaluations", elapsed = 0.42)
  for (out in list(capture.output(print(fit)), capture.output(print(summary(fit))))) {
    expect_match(out, "Search: 125 evaluations, 0.42 s, stopped: max_evaluations",
                 fixed = TRUE, all = FALSE)
    expect_match(out, "stopped at its cap of 100 evaluations", fixed = TRUE, all = FALSE)
  }
  fit$search$stop_reason <- "converged"
  out <- capture.output(print(fit))
  expect_match(out, "stopped: converged", fixed = TRUE, all = FALSE)
  expect_false(any(grepl("cap", out)))
  expect_identical(glance(fit)[c("evaluations", "stop_reason")],
                   tibble::tibble(evaluations = 125L, stop_reason = "converged"))
})
