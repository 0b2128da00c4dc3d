test_that("tpx_control() defaults to the search's built-in limits and is kept in the fit", {
  ctl <- tpx_control()
  expect_s3_class(ctl, "tpx_control")
  expect_identical(unclass(ctl), list(maxeval = 100L, xtol_rel = 1e-4, grid_joint = 5L,
                                      grid_single = 10L, init_maxeval = 100L,
                                      init_xtol_rel = 1e-4))
  expect_identical(tpx_fixture()$control, ctl)
  df <- tpx_data()
  fit <- tpx(tpx_design(df), df$y, theta = 1, fit_theta = FALSE,
             control = tpx_control(maxeval = 250))
  expect_identical(fit$control$maxeval, 250L)
  expect_output(print(ctl), "at most 100 evaluations", fixed = TRUE)
})

test_that("tpx_control() refuses values the search cannot use, naming them", {
  cases <- list(
    list(quote(tpx_control(maxeval = 0)), "'maxeval' must be a positive whole number"),
    list(quote(tpx_control(maxeval = 2.5)), "'maxeval' must be a positive whole number"),
    list(quote(tpx_control(grid_joint = NA)), "'grid_joint' must be a positive whole number"),
    list(quote(tpx_control(grid_single = "10")), "'grid_single' must be a positive whole number"),
    list(quote(tpx_control(init_maxeval = -1)), "'init_maxeval' must be a positive whole number"),
    list(quote(tpx_control(xtol_rel = 0)), "'xtol_rel' must be a single number strictly between 0 and 1"),
    list(quote(tpx_control(init_xtol_rel = c(1e-4, 1e-3))), "'init_xtol_rel' must be a single number")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})
