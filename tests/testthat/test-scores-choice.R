test_that("the fit chooses adaptive scores for uneven noise and constant ones for even noise", {
  n <- 300
  withr::local_seed(3)
  x <- runif(n)
  z <- runif(n)
  e <- rnorm(n)
  uneven <- tpx(y ~ x + z, data = data.frame(x, z, y = sin(4 * x) + (0.05 + 0.5 * x) * e))
  even <- tpx(y ~ x + z, data = data.frame(x, z, y = sin(4 * x) + 0.3 * e))
  expect_identical(uneven$scores_choice$scores, "adaptive")
  expect_identical(even$scores_choice$scores, "constant")
  expect_match(uneven$scores_choice$reason, "uneven")

  # the coverage the choice judged, again in plain R: each half's scores
  # against the multiplier from the other half's, in the fifths of the
  # training rows by their local scale
  ls <- uneven$local_scale
  fold <- uneven$calibration_half
  fifth <- ceiling(5 * rank(ls$scale, ties.method = "first") / n)
  cover <- function(s, f) {
    mean(sapply(1:2, function(k) {
      other <- sort(s[fold != k])
      mult <- other[min(ceiling((length(other) + 1) * 0.9), length(other))]
      mean(s[fold == k & fifth == f] <= mult)
    }))
  }
  expect_equal(uneven$scores_choice$constant, c(cover(ls$base, 1), cover(ls$base, 5)))
  expect_equal(uneven$scores_choice$adaptive, c(cover(ls$scores, 1), cover(ls$scores, 5)))
})

test_that("scores = \"auto\" and the option take the fit's choice; the default stays constant", {
  fit <- tpx(y ~ x + z, data = local_scale_data(120))
  new <- data.frame(x = c(0.1, 0.5, 0.9), z = c(0, 0.4, -0.8))
  chosen <- fit$scores_choice$scores
  other <- setdiff(c("constant", "adaptive"), chosen)
  want <- predict(fit, new, interval = "prediction", level = 0.8, scores = chosen)
  expect_false(isTRUE(all.equal(want, predict(fit, new, interval = "prediction", level = 0.8,
                                              scores = other))))
  expect_identical(predict(fit, new, interval = "prediction", level = 0.8, scores = "auto"), want)
  expect_identical(predict(fit, new, interval = "prediction", level = 0.8),
                   predict(fit, new, interval = "prediction", level = 0.8, scores = "constant"))
  withr::with_options(list(tpx.scores = "auto"), {
    expect_identical(predict(fit, new, interval = "prediction", level = 0.8), want)
    expect_match(capture.output(print(fit)), "Interval scores: (constant|adaptive), chosen for",
                 all = FALSE)
    # a fit from before the choice (and so before the digest) makes it again
    # from its local scale
    old <- unsealed(fit)
    old$scores_choice <- NULL
    expect_identical(predict(old, new, interval = "prediction", level = 0.8), want)
  })
  withr::with_options(list(tpx.scores = "sometimes"), {
    expect_error(predict(fit, new, interval = "prediction"), "option 'tpx.scores' must be")
  })
  expect_match(capture.output(print(fit)), "Interval scores: constant by default", all = FALSE)
})

test_that("a local fit's jackknife+ under auto takes the constant scores", {
  d <- local_scale_data(400)
  fit <- tpx(y ~ x + z, data = d, control = tpx_control(model = "local", block_size = 100))
  new <- data.frame(x = c(0.2, 0.8), z = 0)
  fit$scores_choice$scores <- "adaptive"
  at <- function(...) suppressWarnings(predict(fit, new, level = 0.8, ...))
  withr::with_options(list(tpx.scores = "auto"), {
    expect_identical(at(interval = "jackknife"), at(interval = "jackknife", scores = "constant"))
    expect_identical(at(interval = "band"), at(interval = "band", scores = "adaptive"))
  })
})
