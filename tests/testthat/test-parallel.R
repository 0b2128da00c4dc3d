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
    # the kernel matrix each worker rebuilds has the fit's bits
    expect_identical(par_p, seq_p)
  }
  expect_identical(predict(fit, nd, se.fit = TRUE, parallel = TRUE),
                   predict(fit, nd, se.fit = TRUE))
  expect_identical(predict(fit, nd, interval = "prediction", scores = "adaptive", parallel = TRUE),
                   predict(fit, nd, interval = "prediction", scores = "adaptive"))
})

test_that("a fit without its kernel matrix predicts exactly as the whole fit", {
  fit <- tpx_fixture()
  light <- unclass(fit)[setdiff(TPX:::native_elements(), "R")]
  X <- fit$X_train[1:7, , drop = FALSE] + 0.1
  for (type in c(1, 4)) {
    expect_identical(tpx_predict_cpp(light, X, 0.1, type, 1), tpx_predict_cpp(fit, X, 0.1, type, 1))
  }
})

test_that("the workers' rows reach the bar of this process through progressr", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  skip_if_not_installed("progressr")
  fit <- tpx_fixture()
  X <- tpx_scaled_design(fit, tpx_data(47))
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  seen <- numeric(0)
  closed <- FALSE
  bar <- list(from = function(offset) function(done) seen <<- c(seen, offset + done),
              done = function() closed <<- TRUE)
  res <- predict_parallel(fit, X, 4L, 0.1, NA_real_, 10, bar = bar)
  expect_identical(res$mean, predict_native(fit, X, 4L, 0.1, NA_real_, 10, FALSE)$mean)
  expect_equal(max(seen), 47)
  expect_false(is.unsorted(seen))
  expect_true(closed)
})
