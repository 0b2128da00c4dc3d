test_that("plot draws each panel, more than a blank page", {
  fit <- tpx_fixture()
  png_size <- function(draw) {
    file <- tempfile(fileext = ".png")
    on.exit(unlink(file))
    grDevices::png(file)
    draw()
    grDevices::dev.off()
    file.size(file)
  }
  blank <- png_size(function() graphics::plot.new())
  expect_gt(png_size(function() plot(fit, which = 1)), 2 * blank)
  expect_gt(png_size(function() plot(fit, which = 2, level = 0.5)), 2 * blank)
  expect_gt(png_size(function() plot(fit, which = 3)), 2 * blank)
  expect_error(plot(fit, which = 4), "'which'", fixed = TRUE)
  # long names and factor levels still draw
  df <- tpx_data()
  names(df)[1] <- "a_rather_long_input_name_of_many_words_and_more"
  long <- tpx(y ~ ., data = df, theta = 1, fit_theta = FALSE)
  expect_gt(png_size(function() plot(long, which = 2)), 2 * blank)
})

test_that("the weights plot has one bar per variable, summing a factor's levels", {
  fit <- tpx_fixture()
  vw <- variable_weights(fit)
  expect_identical(names(vw$w), c("x1", "g", "x2"))
  expect_equal(unname(vw$w), unname(c(fit$w["x1"], sum(fit$w[c("ga", "gb", "gc")]), fit$w["x2"])))
  expect_identical(vw$size, c(1, 3, 1))
  mfit <- tpx(tpx_design(tpx_data()), tpx_data()$y, theta = 1, fit_theta = FALSE)
  expect_identical(names(variable_weights(mfit)$w), colnames(tpx_design(tpx_data())))
})
