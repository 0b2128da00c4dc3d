test_that("the rank transform matches mid-ranks, interpolation and linear tails, and inverts", {
  train <- c(5, 1, 3, 3, 10, 1, 1, 7, 2, 40)
  x <- c(train, -4, 0.5, 2.5, 8, 41, 100)
  k <- TPX:::rank_knots(train)
  got <- TPX:::rank_map(x, k)
  expect_equal(got, rank_reference(train, x))
  expect_equal(TPX:::rank_unmap(got, k), x)
  expect_true(all(diff(TPX:::rank_map(sort(x), k)) >= 0))
})

test_that("a ranked fit transforms new rows as its training rows and keeps its knots", {
  df <- skewed_data()
  X <- as.matrix(df[c("x1", "x2")])
  fit <- tpx(X, df$y, transform = "rank", calibrate = FALSE)
  tr <- fit$scaling$transform
  expect_null(tr$x2)
  expect_equal(unname(TPX:::rank_map(df$x1, tr$x1)), rank_reference(df$x1, df$x1))
  Z <- cbind(rank_reference(df$x1, df$x1), df$x2)
  Z <- scale(Z)
  expect_equal(unname(fit$X_train), unname(Z), ignore_attr = TRUE)
  # new rows, also beyond the training range, go through the same transform
  # (the model's own means, before the bounds move unsupported ones)
  withr::local_options(tpx.bounds = "none")
  nd <- rbind(X[1:5, ], c(max(df$x1) * 3, 0.2), c(min(df$x1) / 2, -0.1))
  znd <- cbind(rank_reference(df$x1, nd[, 1]), nd[, 2])
  znd <- t((t(znd) - attr(Z, "scaled:center")) / attr(Z, "scaled:scale"))
  R <- ref_kernel_matrix(fit$X_train, fit$theta, fit$q, fit$nugget, fit$w)
  d <- ref_d(R, fit$theta, fit$q)
  kx <- (1 + ref_dist2(znd, fit$X_train, fit$w) / fit$theta^2)^(-fit$q)
  ref <- apply(kx, 1, ref_mean_at, R = R, y = df$y, d = d)
  expect_equal(unname(predict(fit, nd)), ref, tolerance = 1e-8)
  expect_equal(unname(predict(fit, X)), unname(predict(fit)), tolerance = 1e-10)
  # the model frame shows the inputs as given
  expect_equal(unname(as.matrix(augment(fit)[c("x1", "x2")])), unname(X), tolerance = 1e-10)
  expect_match(paste(capture.output(print(fit)), collapse = "\n"), "2 scaled, 1 of them ranked")
})

test_that("'auto' keeps the fit with the smaller leave-one-out error; no skewed column, no transform", {
  df <- skewed_data()
  loo <- function(f) mean((df$y - f$LOO_pred)^2)
  fits <- lapply(c("none", "rank", "auto"), function(t)
    tpx(y ~ x1 + x2, data = df, transform = t, calibrate = FALSE))
  best <- which.min(c(loo(fits[[1]]), loo(fits[[2]])))
  expect_identical(fits[[3]]$LOO_pred, fits[[best]]$LOO_pred)
  expect_identical(is.null(fits[[3]]$scaling$transform), best == 1L)
  expect_identical(fits[[3]]$settings$transform, "auto")
  # above the subsample size the subsample's searches choose, and the fit
  # kept is the chosen one's, with its own scaling
  sub <- tpx_control(subsample = 30)
  pair <- lapply(c("none", "rank"), function(t)
    tpx(y ~ x1 + x2, data = df, transform = t, calibrate = FALSE, control = sub))
  auto <- tpx(y ~ x1 + x2, data = df, transform = "auto", calibrate = FALSE, control = sub)
  same <- vapply(pair, function(f) identical(f$LOO_pred, auto$LOO_pred), NA)
  expect_equal(sum(same), 1L)
  expect_identical(auto$scaling, pair[[which(same)]]$scaling)
  # symmetric inputs are left as they are
  sym <- tpx_data()
  plain <- tpx(y ~ x1 + x2, data = sym, calibrate = FALSE, transform = "none")
  auto <- tpx(y ~ x1 + x2, data = sym, calibrate = FALSE)
  expect_null(auto$scaling$transform)
  expect_identical(auto$LOO_pred, plain$LOO_pred)
})

test_that("a bad transform argument or stored transform is refused", {
  df <- skewed_data()
  for (bad in list("log", NA_character_, c("none", "rank"), 1)) {
    expect_error(tpx(y ~ x1 + x2, data = df, transform = bad), "'transform' must be one of")
  }
  fit <- tpx(y ~ x1 + x2, data = df, transform = "rank", calibrate = FALSE)
  broken <- fit
  broken$scaling$transform$x1$ranks <- rev(broken$scaling$transform$x1$ranks)
  expect_error(predict(broken, df), "element 'scaling' has a 'transform'")
})
