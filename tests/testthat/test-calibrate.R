test_that("calibrate = FALSE keeps the native fit's plain scores exactly", {
  dat <- ref_smooth_data()
  plain <- tpx(dat$X, dat$y, calibrate = FALSE)
  honest <- tpx(dat$X, dat$y)
  native <- tpx_fit_cpp(apply_scaling(dat$X, plain$scaling), dat$y, NA_real_, TRUE, TRUE,
                        NA_real_, NA_real_, NA_real_, NA_real_)
  expect_identical(plain$scores, native$scores)
  expect_identical(plain$calibration, "plain")
  expect_identical(honest$calibration, "cross-fitted")
  expect_identical(honest$plain_scores, as.vector(native$scores))
  # only the scores differ between the two fits
  same <- setdiff(fit_names, "scores")
  expect_identical(unclass(honest)[same], unclass(plain)[same])
  expect_identical(dim(honest$scores), dim(plain$scores))
})

test_that("cross-fitted scores are larger than the optimistic plain ones", {
  dat <- ref_smooth_data()
  fit <- tpx(dat$X, dat$y)
  expect_gt(mean(fit$scores), mean(fit$plain_scores))
  # the scores are honest residuals over the full fit's leave-out sd
  ref <- ref_group_loo(fit$X_train, dat$y, fit$theta, fit$q, fit$nugget, as.numeric(fit$w))
  expect_equal(fit$loo_sd, ref$sd, tolerance = 1e-8)
  # every interval type reads the scores the fit carries
  new <- ref_data(3, 4, shift = 70)$X
  colnames(new) <- colnames(dat$X)
  plain <- unsealed(fit)
  plain$scores[] <- fit$plain_scores
  for (type in c("prediction", "band", "hull")) {
    wide <- predict(fit, new, interval = type, level = 0.9)
    narrow <- predict(plain, new, interval = type, level = 0.9)
    expect_false(isTRUE(all.equal(wide, narrow)), info = type)
  }
})

test_that("the split is reproducible, keeps ties together and leaves the caller's random numbers alone", {
  dat <- ref_smooth_data(30)
  X <- rbind(dat$X, dat$X[1:5, ])
  y <- c(dat$y, dat$y[1:5] + 0.01)
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  before <- if (had) get(".Random.seed", envir = globalenv())
  a <- tpx(X, y)
  expect_identical(exists(".Random.seed", envir = globalenv(), inherits = FALSE), had)
  if (had) expect_identical(get(".Random.seed", envir = globalenv()), before)
  expect_identical(tpx(X, y)$scores, a$scores)
  expect_identical(a$calibration_half[31:35], a$calibration_half[1:5])
  # the 30 distinct rows: 15 in each half
  expect_identical(as.vector(table(a$calibration_half[1:30])), c(15L, 15L))
})

test_that("too few distinct rows keep the plain scores", {
  dat <- ref_smooth_data(19)
  fit <- tpx(rbind(dat$X, dat$X), c(dat$y, dat$y))
  expect_identical(fit$calibration, "plain")
  expect_null(fit$plain_scores)
})

test_that("near-duplicate rows give a warning that counts them; exact ties do not", {
  dat <- ref_smooth_data(30)
  X <- rbind(dat$X, dat$X[c(3, 7), ] + 1e-12)
  y <- c(dat$y, dat$y[c(3, 7)])
  expect_warning(tpx(X, y, calibrate = FALSE), "^4 rows have a near-duplicate")
  expect_no_warning(tpx(rbind(dat$X, dat$X[c(3, 7), ]), y, calibrate = FALSE))
})

test_that("the near-duplicate check finds each row's nearest neighbour at any n", {
  # against the distances of plain R on a small set
  U <- ref_smooth_data(40)$X
  D <- as.matrix(stats::dist(U))
  diag(D) <- Inf
  expect_equal(tpx_nearest_cpp(U), unname(apply(D, 1L, min)), tolerance = 1e-12)
  # 6000 rows with two planted pairs
  i <- seq_len(6000)
  X <- cbind(sin(0.37 * i) + i / 6000, cos(1.91 * i), sin(0.11 * i) * cos(0.05 * i))
  X[c(100, 5900), ] <- X[c(2000, 4000), ] + 1e-13
  expect_warning(k <- warn_near_duplicates(X), "^4 rows have a near-duplicate")
  expect_identical(k, 4L)
})
