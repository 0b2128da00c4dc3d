test_that("the fit's progress bar spans every search of the fit and is safe to drive", {
  quiet <- fit_progress(c(125, 100, 100), show = FALSE)
  expect_null(quiet$stage(1L))
  expect_invisible(quiet$done())
  # shown at once; stages beyond their caps are clamped; closing twice is harmless
  withr::local_options(cli.progress_show_after = 0)
  bar <- fit_progress(c(10, 5), show = TRUE)
  suppressMessages(for (k in 1:2) {
    update <- bar$stage(k)
    for (i in 1:12) update(i, 10, 1 / i)
  })
  suppressMessages(bar$done())
  bar$done()
  expect_invisible(update(13, 10, 0))  # a late update after closing is ignored
  expect_null(bar$stage(1L))
})

test_that("the caps of a fit's searches follow the settings and the control", {
  s <- list(fit_theta = TRUE, nugget = NULL, noise = TRUE)
  ctl <- tpx_control(maxeval = 100, grid_joint = 5, grid_single = 10)
  cases <- list(
    list(s, ctl, 50, TRUE, c(125, 100, 100)),
    list(s, ctl, 50, FALSE, 125),
    list(s, ctl, 19, TRUE, 125),  # too few rows to cross-fit
    list(modifyList(s, list(nugget = 0.1)), ctl, 50, FALSE, 110),
    list(modifyList(s, list(fit_theta = FALSE, nugget = 0.1)), ctl, 50, FALSE, 100),
    list(s, tpx_control(subsample = 30, refine = 20), 50, TRUE, c(125, 20, 20, 20)),
    # a subsample of all the rows is the full search, halves included
    list(s, tpx_control(subsample = 60, refine = 20), 50, TRUE, c(125, 100, 100)),
    # above the large-data threshold by default: a subsample, then the rule's budget
    list(s, ctl, 3000, TRUE, c(125, 5, 5, 5))
  )
  for (cs in cases) expect_identical(fit_caps(cs[[1]], cs[[2]], cs[[3]], cs[[4]]), cs[[5]])
})

test_that("a prediction reports the rows it has done, block by block, without changing its result", {
  fit <- tpx_fixture()
  p <- length(fit$w)
  # more rows than one block holds (2^20 kernel entries over 30 training rows)
  m <- 70000
  X <- outer(seq(-1.5, 1.5, length.out = m), seq_len(p), function(a, j) sin(j * a))
  seen <- numeric(0)
  with <- tpx_predict_control_cpp(fit, X, 0.1, 0L, NA_real_, progress = function(rows) seen <<- c(seen, rows))
  block <- 2^20 %/% 30
  expect_identical(seen, c(0, block, 2 * block))
  expect_identical(with, tpx_predict_cpp(fit, X, 0.1, 0L, NA_real_))
  expect_error(tpx_predict_control_cpp(fit, X[1:5, ], 0.1, 4L, NA_real_, progress = function(rows) stop("boom")),
               "progress function failed: boom", fixed = TRUE)
  expect_error(tpx_predict_control_cpp(fit, X[1:5, ], 0.1, 4L, NA_real_, progress = 1),
               "'progress' must be a function or NULL", fixed = TRUE)
  # the R-side bar: off when not shown; otherwise offsets each call's rows
  expect_null(rows_progress(10, show = FALSE)$from(0))
  withr::local_options(cli.progress_show_after = 0)
  bar <- rows_progress(m, show = TRUE)
  update <- bar$from(100)
  expect_invisible(suppressMessages(update(50)))
  suppressMessages(bar$done())
  expect_invisible(update(60))
  expect_null(bar$from(0))
})

test_that("a worker's relay sends each increase of its rows once, and the rest at the end", {
  sent <- numeric(0)
  relay <- rows_relay(function(amount) sent <<- c(sent, amount), 100)
  # the calls of two chunks, as predict_native() makes them
  first <- relay$from(0)
  for (done in c(0, 30, 30)) first(done)
  second <- relay$from(50)
  for (done in c(0, 20)) second(done)
  relay$done()
  relay$done()
  expect_identical(sent, c(30, 20, 20, 30))
  expect_null(rows_relay(NULL, 10)$from(0))
})
