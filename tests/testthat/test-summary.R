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

test_that("summary estimates the adaptive scores' coverage, overall and by thirds of the local scale", {
  multiplier <- function(sc, level) sort(sc)[min(ceiling((length(sc) + 1) * level), length(sc))]
  # cross-fitted: one half's multiplier judged by the other half's scores;
  # plain: the in-sample share
  across <- function(sc, half, level, judged) {
    mean(vapply(1:2, function(h) mean(sc[half == h & judged] <= multiplier(sc[half != h], level)),
                numeric(1)))
  }
  in_sample <- function(sc, half, level, judged) mean(sc[judged] <= multiplier(sc, level))
  for (fit in list(tpx_fixture(), tpx_plain_fixture())) {
    s <- summary(fit, levels = c(0.5, 0.9), conditional_level = 0.8)
    ls <- fit$local_scale
    judge <- if (identical(fit$calibration, "cross-fitted")) across else in_sample
    half <- fit$calibration_half
    all_rows <- rep(TRUE, length(ls$scores))
    expect_equal(s$local$coverage$coverage,
                 c(judge(ls$scores, half, 0.5, all_rows), judge(ls$scores, half, 0.9, all_rows)))
    third <- ceiling(3 * rank(ls$scale, ties.method = "first") / length(ls$scale))
    expect_equal(s$local$conditional$constant,
                 vapply(1:3, function(t) judge(as.vector(fit$scores), half, 0.8, third == t), 0))
    expect_equal(s$local$conditional$adaptive,
                 vapply(1:3, function(t) judge(ls$scores, half, 0.8, third == t), 0))
    expect_output(print(s), "by thirds of the local scale", fixed = TRUE)
  }
  for (bad in list(1, c(0.8, 0.9), NA, "0.9")) {
    expect_error(summary(fit, conditional_level = bad),
                 "'conditional_level' must be a single number strictly between 0 and 1")
  }
})
