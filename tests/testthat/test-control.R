test_that("tpx_control() defaults to the search's built-in limits and is kept in the fit", {
  ctl <- tpx_control()
  expect_s3_class(ctl, "tpx_control")
  expect_identical(unclass(ctl), list(maxeval = 100L, xtol_rel = 1e-4, grid_joint = 5L,
                                      grid_single = 10L))
  expect_identical(tpx_fixture()$control, ctl)
  df <- tpx_data()
  fit <- tpx(tpx_design(df), df$y, theta = 1, fit_theta = FALSE,
             control = tpx_control(maxeval = 7, grid_single = 3))
  expect_identical(fit$control$maxeval, 7L)
  # the search honours them: 3 grid points (nugget only), then at most 7 runs
  expect_lte(fit$search$evaluations, 3L + 7L)
  expect_match(capture.output(print(fit)), "stopped at its cap of 7", fixed = TRUE, all = FALSE)
  expect_output(print(ctl), "at most 100 evaluations", fixed = TRUE)
})

test_that("tpx_control() refuses values the search cannot use, naming them", {
  cases <- list(
    list(quote(tpx_control(maxeval = 0)), "'maxeval' must be a positive whole number"),
    list(quote(tpx_control(maxeval = 2.5)), "'maxeval' must be a positive whole number"),
    list(quote(tpx_control(grid_joint = NA)), "'grid_joint' must be a positive whole number"),
    list(quote(tpx_control(grid_single = "10")), "'grid_single' must be a positive whole number"),
    list(quote(tpx_control(xtol_rel = 0)), "'xtol_rel' must be a single number strictly between 0 and 1"),
    list(quote(tpx_control(xtol_rel = c(1e-4, 1e-3))), "'xtol_rel' must be a single number")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})
