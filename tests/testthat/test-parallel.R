test_that("prediction spread over two multisession workers equals sequential prediction", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  fit <- tpx_fixture()
  nd <- tpx_data(47)
  nd$x2[5] <- NA
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  for (type in c("none", "prediction", "band", "hull", "union")) {
    seq_p <- predict(fit, nd, interval = type, chunk_size = 7)
    par_p <- predict(fit, nd, interval = type, chunk_size = 7, parallel = TRUE)
    if (type == "none") {
      # the means need only the vectors the workers receive unchanged
      expect_identical(par_p, seq_p)
    } else {
      # intervals use the kernel matrix each worker rebuilt
      expect_equal(par_p, seq_p, tolerance = 1e-10)
    }
  }
  expect_equal(predict(fit, nd, se.fit = TRUE, parallel = TRUE),
               predict(fit, nd, se.fit = TRUE), tolerance = 1e-10)
})

test_that("the kernel matrix a worker rebuilds equals the fit's", {
  fit <- tpx_fixture()
  light <- unclass(fit)[setdiff(TPX:::native_elements, "R")]
  expect_equal(TPX:::with_kernel_matrix(light)$R, fit$R, tolerance = 1e-12)
})
