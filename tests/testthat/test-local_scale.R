test_that("local scales, bandwidth losses and adaptive intervals match a brute-force computation", {
  for (case in list(list(prob = ref_problem(n = 14, p = 2, m = 4)), list(prob = ref_tied_problem()))) {
    fit <- case$prob$fit
    X <- fit$X_train
    base <- as.vector(fit$scores)  # from deleting each row and solving again
    mult <- c(0.5, 1, 3)
    ls <- tpx_local_scale_cpp(X, fit$w, base, mult, seq_len(nrow(X)), NA_real_)
    ref <- ref_bandwidth_loss(X, fit$w, base, mult)
    expect_equal(ls$grid, ref$grid, tolerance = 1e-12)
    expect_equal(ls$loss, ref$loss, tolerance = 1e-10)
    expect_equal(ls$bandwidth, ref$grid[max(which(ref$loss == min(ref$loss)))], tolerance = 1e-12)
    expect_equal(ls$scale, ref_training_scales(X, fit$w, base, ls$bandwidth), tolerance = 1e-12)
    for (h in c(ref$grid[1], ref$grid[3])) {
      want <- ref_adaptive_predict(fit, case$prob$newdata, 0.2, h, base)
      fixed <- tpx_local_scale_cpp(X, fit$w, base, mult, 1, h)
      expect_equal(base / fixed$scale, want$scores, tolerance = 1e-12)
      fit_r <- fit
      fit_r$scores <- matrix(want$scores, ncol = 1)
      got <- tpx_predict_control_cpp(fit_r, case$prob$newdata, 0.2, 4, 0,
                                     local = list(bandwidth = h, base = base))
      expect_equal(as.vector(got$lower), want$lower, tolerance = 1e-8)
      expect_equal(as.vector(got$upper), want$upper, tolerance = 1e-8)
    }
  }
})

test_that("the share of the global scale is chosen with the bandwidth by the same loss", {
  mult <- c(0.5, 1, 3)
  shrinks <- c(0, 0.2, 0.5)
  for (prob in list(ref_problem(n = 14, p = 2, m = 4), ref_tied_problem())) {
    fit <- prob$fit
    X <- fit$X_train
    base <- as.vector(fit$scores)
    ls <- tpx_local_scale_cpp(X, fit$w, base, mult, seq_len(nrow(X)), NA_real_, shrinks)
    grid <- ref_bandwidth_loss(X, fit$w, base, mult)$grid
    scales <- lapply(grid, function(h) ref_training_scales(X, fit$w, base, h))
    losses <- sapply(shrinks, function(a) vapply(scales, function(sc) {
      mean((base - ((1 - a) * sc + a * mean(base)))^2)
    }, 0))
    expect_equal(ls$losses, losses, tolerance = 1e-10)
    # ties go to the wider bandwidth, then to the larger share
    best <- c(length(grid), length(shrinks))
    for (h in rev(seq_along(grid))) for (a in rev(seq_along(shrinks))) {
      if (losses[h, a] < losses[best[1], best[2]]) best <- c(h, a)
    }
    expect_equal(c(ls$bandwidth, ls$shrink), c(grid[best[1]], shrinks[best[2]]), tolerance = 1e-12)
    # every scale keeps the share of the global one
    want <- (1 - ls$shrink) * scales[[best[1]]] + ls$shrink * mean(base)
    expect_equal(ls$scale, want, tolerance = 1e-12)
    fixed <- tpx_local_scale_cpp(X, fit$w, base, mult, 1, 0.6, 0.3)
    expect_equal(fixed$scale, 0.7 * ref_training_scales(X, fit$w, base, 0.6) + 0.3 * mean(base),
                 tolerance = 1e-12)
    expect_gte(min(fixed$scale), 0.3 * mean(base))
  }
})

test_that("a row's scale leaves out its own score and its twins', and nothing else", {
  prob <- ref_tied_problem()
  X <- prob$fit$X_train
  base <- as.vector(prob$fit$scores)
  groups <- ref_groups(X)
  h <- 0.5
  before <- tpx_local_scale_cpp(X, prob$fit$w, base, 1, 1, h)$scale
  for (i in c(1L, 7L)) {  # a single row, then a row with two twins
    changed <- base
    mates <- groups == groups[i]
    changed[i] <- changed[i] + 5
    after <- tpx_local_scale_cpp(X, prob$fit$w, changed, 1, 1, h)$scale
    expect_equal(after[mates], before[mates])
    expect_true(all(after[!mates] > before[!mates]))
  }
})

test_that("far from the data the scale without the nearest row is the next rows' average", {
  prob <- ref_problem(n = 14, p = 2, m = 2)
  fit <- prob$fit
  base <- as.vector(fit$scores)
  # so far that every Gaussian weight but the nearest row's underflows
  far <- prob$newdata * 40
  h <- 0.05
  want <- ref_adaptive_predict(fit, far, 0.2, h, base)
  fit$scores <- matrix(want$scores, ncol = 1)
  got <- tpx_predict_control_cpp(fit, far, 0.2, 4, 0, local = list(bandwidth = h, base = base))
  expect_true(all(is.finite(c(got$lower, got$upper))))
  expect_equal(as.vector(got$lower), want$lower, tolerance = 1e-8)
  expect_equal(as.vector(got$upper), want$upper, tolerance = 1e-8)
})

test_that("at an infinite bandwidth the jackknife candidates are the constant scores' ones", {
  # row j's adaptive score times the scale without j is its constant score;
  # the band takes a quantile of the adaptive scores, so it only comes close
  fit <- tpx(y ~ x + z, data = local_scale_data())
  new <- data.frame(x = c(0.1, 0.5, 0.93), z = c(0, 0.4, -0.8))
  fit <- unsealed(fit)
  fit$local_scale <- TPX:::local_scale_of(fit, bandwidth = Inf)
  for (interval in c("prediction", "union")) {
    expect_equal(predict(fit, new, interval = interval, scores = "adaptive"),
                 predict(fit, new, interval = interval), tolerance = 1e-10)
  }
})

test_that("adaptive intervals widen where the residuals grow", {
  fit <- tpx(y ~ x + z, data = local_scale_data())
  expect_true(is.finite(fit$local_scale$bandwidth))
  new <- data.frame(x = c(0.05, 0.95), z = 0)
  a <- predict(fit, new, interval = "prediction", level = 0.8, scores = "adaptive")
  c <- predict(fit, new, interval = "prediction", level = 0.8)
  wa <- a[, "upr"] - a[, "lwr"]
  wc <- c[, "upr"] - c[, "lwr"]
  expect_gt(wa[2] / wa[1], 2 * wc[2] / wc[1])
  # the fit's own element, or one rebuilt when a fit from before it has none,
  # gives the same
  fit <- unsealed(fit)
  fit$local_scale <- NULL
  expect_equal(predict(fit, new, interval = "prediction", level = 0.8, scores = "adaptive"), a)
})

test_that("bad scores options and unusable adaptive scores are refused clearly", {
  fit <- tpx(y ~ x + z, data = local_scale_data(30))
  new <- data.frame(x = 0.5, z = 0)
  for (bad in list("adaptve", NA, 1, c("constant", "adaptive", "x"))) {
    expect_error(predict(fit, new, interval = "prediction", scores = bad),
                 "`scores` must be", fixed = TRUE)
  }
  fit <- unsealed(fit)
  fit$scores[1] <- Inf
  fit$local_scale <- NULL
  expect_error(predict(fit, new, interval = "prediction", scores = "adaptive"),
               "adaptive scores need .* finite leave-one-out scores")
  expect_error(tpx_predict_control_cpp(fit, as.matrix(new), 0.1, 4, 0, local = list(bandwidth = -1)),
               "'local' must be a list with elements 'bandwidth' and 'base'")
  # a hand-edited local scale is refused in the user's terms, before the native routine
  fit <- tpx(y ~ x + z, data = local_scale_data(30))
  for (edit in list(list(bandwidth = NaN), list(bandwidth = -1), list(base = -fit$local_scale$base),
                    list(scores = fit$local_scale$scores[-1]), list(averaged = NA_real_))) {
    g <- unsealed(fit)
    g$local_scale[names(edit)] <- edit
    expect_error(predict(g, new, interval = "prediction", scores = "adaptive"),
                 "the fit's element 'local_scale' must hold a positive bandwidth", fixed = TRUE)
  }
})

test_that("adaptive intervals do not depend on the thread count or the chunks", {
  fit <- tpx_fixture()
  nd <- tpx_data(47)
  for (path in c("eigen", "lapack")) {
    one <- with_linalg(path, 1, predict(fit, nd, interval = "prediction", scores = "adaptive"))
    two <- with_linalg(path, 2, predict(fit, nd, interval = "prediction", scores = "adaptive",
                                        chunk_size = 7))
    expect_equal(two, one, tolerance = 1e-10)
  }
})
