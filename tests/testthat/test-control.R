test_that("tpx_control() defaults to the search's built-in limits and is kept in the fit", {
  ctl <- tpx_control()
  expect_s3_class(ctl, "tpx_control")
  expect_identical(unclass(ctl), list(maxeval = 100L, xtol_rel = 1e-4, grid_joint = 5L,
                                      grid_single = 10L, subsample = NULL, refine = NULL,
                                      model = NULL, block_size = NULL, blend = NULL,
                                      parallel = FALSE, interleave = NULL))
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
  expect_output(print(ctl), "above 1500 rows: searched on 1000 rows", fixed = TRUE)
  expect_output(print(tpx_control(subsample = Inf)), "full search at any number", fixed = TRUE)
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
    list(quote(tpx_control(subsample = -Inf)), "'subsample' must be a positive whole number"),
    list(quote(tpx_control(refine = -1)), "'refine' must be a whole number, 0 or more"),
    list(quote(tpx_control(refine = 0.5)), "'refine' must be a whole number, 0 or more"),
    list(quote(tpx_control(grid_joint = 1001)), "'grid_joint' and 'grid_single' may be at most 1000"),
    list(quote(tpx_control(grid_single = 5000)), "'grid_joint' and 'grid_single' may be at most 1000")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  # a misspelt argument names the one meant, as in tpx(), tpx_reg() and
  # set_engine()'s engine arguments
  hints <- list(
    list(quote(tpx_control(blok_size = 100)),
         "unknown argument(s) to tpx_control(): 'blok_size' (did you mean 'block_size'?)"),
    list(quote(tpx_control(maxevl = 10, subsampel = 50)),
         "'maxevl' (did you mean 'maxeval'?), 'subsampel' (did you mean 'subsample'?)"),
    list(quote(tpx_control(100, 1e-4, 5, 10, NULL, NULL, NULL, NULL, NULL, FALSE, NULL, NULL, 3)),
         "tpx_control() got 1 unused unnamed argument(s)")
  )
  if (requireNamespace("parsnip", quietly = TRUE)) {
    df <- tpx_data()
    hints <- c(hints, list(
      list(quote(tpx_reg(nuget = 0.1)),
           "unknown argument(s) to tpx_reg(): 'nuget' (did you mean 'nugget'?)"),
      list(quote(parsnip::fit(parsnip::set_engine(tpx_reg(), "tpx", calibrat = FALSE), y ~ x1,
                              data = df)),
           "unknown engine argument(s) to set_engine(): 'calibrat' (did you mean 'calibrate'?)"),
      list(quote(parsnip::fit(parsnip::set_engine(tpx_reg(), "tpx", intreval = "band"), y ~ x1,
                              data = df)),
           "'intreval' (did you mean 'interval'?)")
    ))
  }
  for (case in hints) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  # a control edited after tpx_control() is checked again by tpx(), as tpx_control() checks it
  df <- tpx_data()
  edit <- function(...) {
    ctl <- tpx_control()
    ctl[names(list(...))] <- list(...)
    ctl
  }
  edited <- list(
    list(edit(subsample = 5L), "'subsample' must be at least 20 rows"),
    list(edit(subsample = "a"), "'subsample' must be a positive whole number"),
    list(edit(refine = 2.5), "'refine' must be a whole number, 0 or more"),
    list(edit(maxeval = -1), "'maxeval' must be a positive whole number"),
    list(edit(grid_joint = 1e6), "'grid_joint' and 'grid_single' may be at most 1000"),
    list(edit(xtol_rel = NA), "'xtol_rel' must be a single number strictly between 0 and 1"),
    list(edit(maxevals = 10), "'control' has unknown element(s) 'maxevals'")
  )
  for (case in edited) {
    expect_error(tpx(tpx_design(df), df$y, control = case[[1]]), case[[2]], fixed = TRUE)
  }
  # an edit tpx_control() would accept is used as tpx_control() makes it
  fit <- tpx(tpx_design(df), df$y, calibrate = FALSE, control = edit(maxeval = 3, subsample = 25))
  expect_identical(fit$control, tpx_control(maxeval = 3, subsample = 25))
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
  out <- capture.output(print(sub))
  expect_match(out, sprintf("Search: subsample of 30 rows, then %d evaluations on all 60 rows",
                            sub$search$evaluations), fixed = TRUE, all = FALSE)
  still <- sub
  still$search$stop_reason <- "max_evaluations"
  still$search$earlier_best <- 1.5 * still$search$value
  expect_match(capture.output(print(still)), "raise tpx_control(refine =)", fixed = TRUE,
               all = FALSE)
  # the rule's own short budget is spent by design: no note
  ruled <- tpx(dat$X, dat$y, calibrate = FALSE, control = tpx_control(subsample = 30))
  expect_identical(ruled$search$refine, default_refine(60))
  ruled$search$stop_reason <- "max_evaluations"
  ruled$search$earlier_best <- 1.5 * ruled$search$value
  expect_false(any(grepl("Note:", capture.output(print(ruled)))))
  expect_identical(tpx(dat$X, dat$y, calibrate = FALSE,
                       control = tpx_control(subsample = 30, refine = 6))$scores, sub$scores)
  # the stored model is the brute-force one at its hyperparameters
  ref <- ref_group_loo(sub$X_train, dat$y, sub$theta, sub$q, sub$nugget, as.numeric(sub$w))
  expect_equal(as.vector(sub$LOO_pred), ref$LOO_pred, tolerance = 1e-8)
  # a budget of none keeps the subsample's hyperparameters: the search on
  # the subsample's rows alone finds the same ones
  kept <- tpx(dat$X, dat$y, calibrate = FALSE, scale = FALSE,
              control = tpx_control(subsample = 30, refine = 0))
  rows <- subsample_rows(dat$X, dat$y, 30)
  alone <- tpx(dat$X[rows, ], dat$y[rows], calibrate = FALSE, scale = FALSE)
  expect_equal(kept$search$evaluations, 0)
  expect_match(capture.output(print(kept)), "subsample of 30 rows, its hyperparameters kept for all 60 rows",
               fixed = TRUE, all = FALSE)
  expect_equal(c(kept$theta, kept$nugget, kept$w), c(alone$theta, alone$nugget, alone$w),
               tolerance = 1e-12, ignore_attr = TRUE)
  ref <- ref_group_loo(kept$X_train, dat$y, kept$theta, kept$q, kept$nugget, as.numeric(kept$w))
  expect_equal(as.vector(kept$LOO_pred), ref$LOO_pred, tolerance = 1e-8)
  # no fewer rows than the subsample, or Inf: the usual search
  for (m in list(60, 200, Inf)) {
    same <- tpx(dat$X, dat$y, calibrate = FALSE, control = tpx_control(subsample = m))
    expect_identical(same$scores, full$scores, label = paste("subsample", m))
    expect_null(same$search$subsample)
  }
  # so are the cross-fitted halves' searches
  expect_identical(tpx(dat$X[1:25, ], dat$y[1:25], control = tpx_control(subsample = 50))$scores,
                   tpx(dat$X[1:25, ], dat$y[1:25])$scores)
  # tied rows are drawn together
  groups <- c(1, 2, 2, 3, 3, 3, 4, 5)
  rows <- subsample_rows(cbind(groups, -groups), seq_along(groups), 4)
  expect_gte(length(rows), 4)
  expect_true(all(groups %in% groups[rows] == seq_along(groups) %in% rows))
})

test_that("the default search: full up to the threshold, then a subsample and a budget that shrinks", {
  plan <- function(n, ...) unlist(search_plan(n, tpx_control(...))[c("subsample", "refine")])
  cases <- list(
    list(1500, list(), NULL),
    list(1501, list(), c(subsample = 1000L, refine = 10L)),
    list(3000, list(), c(subsample = 1000L, refine = 5L)),
    list(4000, list(), c(subsample = 1000L, refine = 2L)),
    list(4300, list(), c(subsample = 1000L, refine = 0L)),
    list(20000, list(), c(subsample = 1000L, refine = 0L)),
    list(20000, list(subsample = Inf), NULL),
    list(20000, list(subsample = 2000, refine = 3), c(subsample = 2000L, refine = 3L)),
    list(3000, list(refine = 25), c(subsample = 1000L, refine = 25L)),
    list(800, list(subsample = 500), c(subsample = 500L, refine = 10L)),
    list(800, list(subsample = 800), NULL)
  )
  for (cs in cases) {
    expect_identical(do.call(plan, c(list(cs[[1]]), cs[[2]])), cs[[3]],
                     label = paste(cs[[1]], "rows,", deparse(cs[[2]])))
  }
  # the budget on all rows never grows with n and its cost (refine * n^3)
  # stays near that of ten evaluations on 2,500 rows
  n <- c(1501, 2000, 2500, 3000, 4000, 5000, 10000, 50000)
  k <- vapply(n, default_refine, integer(1))
  expect_true(all(diff(k) <= 0) && all(k >= 0L))
  expect_true(all(k[n <= 5000] * n[n <= 5000]^3 <= 10 * 2500^3))
})

test_that("cross-fitted halves follow the fit's search", {
  dat <- ref_smooth_data(60)
  full <- tpx(dat$X, dat$y)
  # the full search: halves as before, whatever the way it was asked for
  expect_identical(tpx(dat$X, dat$y, control = tpx_control(subsample = Inf))$scores,
                   full$scores)
  # halves of 30 rows larger than the subsample search 20 of their rows
  # first (with no budget on all their rows, the subsample's hyperparameters
  # are the half's): still cross-fitted, reproducible, not the plain scores
  for (k in c(3, 0)) {
    sub <- tpx(dat$X, dat$y, control = tpx_control(subsample = 20, refine = k))
    expect_identical(sub$calibration, "cross-fitted")
    expect_identical(tpx(dat$X, dat$y, control = tpx_control(subsample = 20, refine = k))$scores,
                     sub$scores)
    expect_false(isTRUE(all.equal(as.numeric(sub$scores), sub$plain_scores)))
  }
})
