test_that("tpx_control() defaults to the search's built-in limits and is kept in the fit", {
  ctl <- tpx_control()
  expect_s3_class(ctl, "tpx_control")
  expect_identical(unclass(ctl), list(maxeval = 100L, xtol_rel = 1e-4, grid_joint = 5L,
                                      grid_single = 10L, subsample = NULL, refine = 25L))
  expect_identical(tpx_fixture()$control, ctl)
  df <- tpx_data()
  fit <- tpx(tpx_design(df), df$y, theta = 1, fit_theta = FALSE,
             control = tpx_control(maxeval = 7, grid_single = 3))
  expect_identical(fit$control$maxeval, 7L)
  # the search honours them: 3 grid points (nugget only), then at most 7 runs
  expect_lte(fit$search$evaluations, 3L + 7L)
  expect_match(capture.output(print(fit)),
               sprintf("(3 on the grid, %d by the minimiser)", fit$search$evaluations - 3L),
               fixed = TRUE, all = FALSE)
  # a search still improving at its cap names the cap the fit had
  fit$search$stop_reason <- "max_evaluations"
  fit$search$earlier_best <- 1.5 * fit$search$value
  expect_match(capture.output(print(fit)), "its cap of 7 minimiser evaluations", fixed = TRUE,
               all = FALSE)
  expect_output(print(ctl), "at most 100 evaluations", fixed = TRUE)
})

test_that("tpx_control() refuses values the search cannot use, naming them", {
  cases <- list(
    list(quote(tpx_control(maxeval = 0)), "'maxeval' must be a positive whole number"),
    list(quote(tpx_control(maxeval = 2.5)), "'maxeval' must be a positive whole number"),
    list(quote(tpx_control(grid_joint = NA)), "'grid_joint' must be a positive whole number"),
    list(quote(tpx_control(grid_single = "10")), "'grid_single' must be a positive whole number"),
    list(quote(tpx_control(xtol_rel = 0)), "'xtol_rel' must be a single number strictly between 0 and 1"),
    list(quote(tpx_control(xtol_rel = c(1e-4, 1e-3))), "'xtol_rel' must be a single number"),
    list(quote(tpx_control(subsample = 10)), "'subsample' must be at least 20 rows"),
    list(quote(tpx_control(subsample = NA)), "'subsample' must be a positive whole number"),
    list(quote(tpx_control(refine = 0)), "'refine' must be a positive whole number"),
    list(quote(tpx_control(grid_joint = 1001)), "'grid_joint' and 'grid_single' may be at most 1000"),
    list(quote(tpx_control(grid_single = 5000)), "'grid_joint' and 'grid_single' may be at most 1000")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  # a budget the search may not need is still a budget it accepts
  df <- tpx_data()
  big <- tpx(tpx_design(df), df$y, calibrate = FALSE,
             control = tpx_control(maxeval = 1e7, refine = 1e7))
  expect_identical(big$control$maxeval, 10000000L)
  expect_false(identical(big$search$stop_reason, "max_evaluations"))
})

test_that("a subsample search ends with a short search on all rows", {
  dat <- ref_smooth_data(60)
  full <- tpx(dat$X, dat$y, calibrate = FALSE)
  sub <- tpx(dat$X, dat$y, calibrate = FALSE, control = tpx_control(subsample = 30, refine = 6))
  expect_lte(sub$search$evaluations, 6)
  still <- sub
  still$search$stop_reason <- "max_evaluations"
  still$search$earlier_best <- 1.5 * still$search$value
  expect_match(capture.output(print(still)), "raise tpx_control(refine =)", fixed = TRUE,
               all = FALSE)
  expect_identical(tpx(dat$X, dat$y, calibrate = FALSE,
                       control = tpx_control(subsample = 30, refine = 6))$scores, sub$scores)
  # the stored model is the brute-force one at its hyperparameters
  ref <- ref_group_loo(sub$X_train, dat$y, sub$theta, sub$q, sub$nugget, as.numeric(sub$w))
  expect_equal(as.vector(sub$LOO_pred), ref$LOO_pred, tolerance = 1e-8)
  # no fewer rows than the subsample: the usual search
  same <- tpx(dat$X, dat$y, calibrate = FALSE, control = tpx_control(subsample = 60))
  expect_identical(same$scores, full$scores)
  # so are the cross-fitted halves' searches
  expect_identical(tpx(dat$X[1:25, ], dat$y[1:25], control = tpx_control(subsample = 50))$scores,
                   tpx(dat$X[1:25, ], dat$y[1:25])$scores)
  # tied rows are drawn together
  rows <- subsample_rows(c(1, 2, 2, 3, 3, 3, 4, 5), 4)
  groups <- c(1, 2, 2, 3, 3, 3, 4, 5)
  expect_gte(length(rows), 4)
  expect_true(all(groups %in% groups[rows] == seq_along(groups) %in% rows))
})
