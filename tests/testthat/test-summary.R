test_that("summary of a plain fit gives the leave-one-out figures and the in-sample coverage", {
  fit <- tpx_plain_fixture()
  s <- summary(fit)
  expect_s3_class(s, "summary.tpx")
  y <- as.vector(fit$y_train)
  loo <- as.vector(fit$LOO_pred)
  expect_equal(s$loo_rmse, sqrt(mean((y - loo)^2)))
  expect_equal(s$loo_r_squared, 1 - sum((y - loo)^2) / sum((y - mean(y))^2))
  # in-sample coverage of the band: the share of scores within the multiplier
  scores <- sort(as.vector(fit$scores))
  expect_identical(s$coverage$multiplier, scores[c(16, 25, 28, 30)])
  expect_identical(s$coverage$coverage, c(16, 25, 28, 30) / 30)
  expect_output(print(s), "in-sample coverage (optimistic", fixed = TRUE)
  for (levels in list(2, c(0.5, 1), NA, "0.9")) {
    expect_error(summary(fit, levels = levels),
                 "'levels' must be numbers strictly between 0 and 1", fixed = TRUE)
  }
})

test_that("summary of a cross-fitted fit estimates the coverage across the halves", {
  fit <- tpx_fixture()
  s <- summary(fit, levels = c(0.5, 0.9))
  sc <- as.vector(fit$scores)
  half <- fit$calibration_half
  # multiplier from one half's scores, judged by the other half's, both ways
  across <- function(level) {
    mean(vapply(1:2, function(h) {
      mine <- sort(sc[half == h])
      m <- mine[min(ceiling((length(mine) + 1) * level), length(mine))]
      mean(sc[half != h] <= m)
    }, numeric(1)))
  }
  expect_equal(s$coverage$coverage, c(across(0.5), across(0.9)))
  plain <- sort(fit$plain_scores)
  expect_equal(s$coverage$plain, c(mean(sc <= plain[16]), mean(sc <= plain[28])))
  expect_identical(s$calibration, "cross-fitted")
  expect_output(print(s), "coverage estimated across the halves", fixed = TRUE)
})
