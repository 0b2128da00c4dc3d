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
  # an exact fit has no model line, and no empty line in its place
  expect_match(out[which(startsWith(out, "Search:")) - 1L], "^Leave-one-out RMSE")
  fit$search <- NULL
  expect_false(any(grepl("Search", capture.output(print(fit)))))
  # a call made by a tuning grid shows its numbers rounded; the fit keeps them
  fit$call <- quote(tpx(formula = y ~ ., data = data, nugget = 0.0316227766016838, q = 5))
  expect_output(print(fit, digits = 4),
                "Call: tpx(formula = y ~ ., data = data, nugget = 0.03162, q = 5)", fixed = TRUE)
  expect_identical(fit$call$nugget, 0.0316227766016838)
  # where it ran, as the fit recorded it
  expect_match(out, sprintf("Linear algebra: %s path, %s kernels", fit$linalg$path, fit$linalg$isa),
               fixed = TRUE, all = FALSE)
})

test_that("print and summary note the cap only when the search was still improving", {
  fit <- tpx_fixture()
  base <- list(evaluations = 125L, grid = 25L, stop_reason = "max_evaluations", elapsed = 0.42,
               cpu = 0.21)
  # (best after half of the minimiser's evaluations, final value) -> note?
  cases <- list(
    list(earlier = 1.10, final = 1.00, note = "fell 10% over the second half"),
    list(earlier = 1.02, final = 1.00, note = NA),   # settled: 2% is below the tolerance
    list(earlier = 1.00, final = 1.00, note = NA),
    list(earlier = Inf, final = 1.00, note = "may not have converged"),
    list(earlier = NULL, final = NULL, note = "may not have converged")  # an older fit
  )
  for (cs in cases) {
    fit$search <- c(base, list(value = cs$final, earlier_best = cs$earlier))
    for (out in list(capture.output(print(fit)), capture.output(print(summary(fit))))) {
      expect_match(out, paste("Search: 125 evaluations (25 on the grid, 100 by the minimiser),",
                              "0.42 s elapsed (0.21 s CPU), stopped: max_evaluations"),
                   fixed = TRUE, all = FALSE)
      if (is.na(cs$note)) {
        expect_false(any(grepl("Note:", out)))
      } else {
        expect_match(out, "its cap of 100 minimiser evaluations", fixed = TRUE, all = FALSE)
        expect_match(out, cs$note, fixed = TRUE, all = FALSE)
      }
    }
  }
  fit$search$stop_reason <- "converged"
  out <- capture.output(print(fit))
  expect_match(out, "stopped: converged", fixed = TRUE, all = FALSE)
  expect_false(any(grepl("cap", out)))
  expect_identical(glance(fit)[c("evaluations", "stop_reason")],
                   tibble::tibble(evaluations = 125L, stop_reason = "converged"))
})

test_that("print and summary say when the fit left the hyperparameters its search found", {
  fit <- tpx_plain_fixture()
  expect_false(any(grepl("Note:", capture.output(print(fit)))))
  fit$fallback <- list(start_theta = 0.02, theta_searched = 0.05, nugget_searched = 1e-4,
                       reason = "Failed to compute final TPX statistics: model statistics produced non-finite values")
  for (out in list(capture.output(print(fit)), capture.output(print(summary(fit))))) {
    expect_match(out, "every evaluation on all rows failed near the subsample's theta = 0.02",
                 fixed = TRUE, all = FALSE)
    expect_match(out, sprintf("failed at the searched theta = 0.05, nugget = 1e-04 (%s); the fit uses theta = %s",
                              fit$fallback$reason, format(signif(fit$theta, 4))),
                 fixed = TRUE, all = FALSE)
  }
})
