test_that("plot draws both panels, more than a blank page", {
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
  expect_error(plot(fit, which = 3), "'which'", fixed = TRUE)
})
