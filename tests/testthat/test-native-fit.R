test_that("the fit object has its 18 elements in order, with their types and shapes", {
  dat <- ref_data(15, 3)
  fit <- fit_model(dat$X, dat$y)
  n <- 15L
  expect_identical(names(fit), fit_names)
  # as the layout that the R side reads declares them
  layout <- TPX:::fit_layout()
  shape <- function(x) {
    if (is.matrix(x)) return(if (ncol(x) == 1L) "column" else "matrix")
    if (length(x) == 1L) "scalar" else "plain"
  }
  expect_identical(vapply(fit, typeof, ""), stats::setNames(layout$type, layout$name))
  expect_identical(vapply(fit, shape, ""), stats::setNames(layout$shape, layout$name))
  expect_type(fit$p, "integer")
  expect_identical(fit$p, 3L)
  expect_type(fit$noise, "logical")
  expect_true(fit$noise)
  expect_null(dim(fit$w))
  expect_length(fit$w, 3)
  expect_equal(sum(fit$w), 1)
  expect_true(all(fit$w > 0))
  for (nm in c("theta", "nugget", "q", "mu")) {
    expect_type(fit[[nm]], "double")
    expect_length(fit[[nm]], 1)
  }
  for (nm in c("LOO_pred", "scores", "d", "Rd", "dInv", "v", "b", "y_train")) {
    expect_identical(dim(fit[[nm]]), c(n, 1L), info = nm)
    expect_type(fit[[nm]], "double")
  }
  expect_identical(dim(fit$R), c(n, n))
  expect_identical(dim(fit$Xw_train), c(n, 3L))
  expect_identical(fit$X_train, dat$X)
  expect_identical(as.vector(fit$y_train), dat$y)
  expect_equal(fit$Xw_train, sweep(dat$X, 2, sqrt(fit$w), "*"))
  expect_true(all_finite_fit(fit))
})

test_that("the stored model equals a brute-force refit at the fit's own hyperparameters", {
  dat <- ref_data(18, 2)
  cases <- list(
    list(label = "noise, searched nugget", args = list()),
    list(label = "noise, given nugget", args = list(nugget = 0.05)),
    list(label = "no noise, default nugget", args = list(noise = FALSE), tol = 1e-7),
    list(label = "no noise, given nugget", args = list(noise = FALSE, nugget = 1e-3)),
    list(label = "fixed theta", args = list(theta = 0.8, theta_fit = FALSE)),
    list(label = "given q", args = list(q = 0.7))
  )
  for (case in cases) {
    fit <- do.call(fit_model, c(list(dat$X, dat$y), case$args))
    ref <- ref_fit_object(dat$X, dat$y, fit$theta, fit$q, fit$nugget, fit$w)
    tol <- if (is.null(case$tol)) 1e-8 else case$tol
    for (nm in model_names) {
      expect_lt(max_rel_diff(fit[[nm]], ref[[nm]]), tol, label = paste(case$label, nm))
    }
  }
})

test_that("the leave-group-out reference is the leave-one-out one when no rows tie", {
  cases <- list(
    list(n = 12, p = 3, theta = 0.8, q = 1.5, nugget = 0.05, w = c(0.2, 0.3, 0.5)),
    list(n = 9, p = 2, theta = 1.7, q = 0.9, nugget = 0.3, w = c(1, 0)),
    list(n = 15, p = 4, theta = 0.4, q = 2.5, nugget = 1e-6, w = rep(0.25, 4))
  )
  for (cs in cases) {
    dat <- ref_data(cs$n, cs$p)
    lab <- sprintf("n = %d, p = %d", cs$n, cs$p)
    grp <- ref_group_loo(dat$X, dat$y, cs$theta, cs$q, cs$nugget, cs$w)
    one <- ref_fit_object(dat$X, dat$y, cs$theta, cs$q, cs$nugget, cs$w)
    expect_identical(grp$groups, seq_len(cs$n), label = lab)
    expect_lt(max_rel_diff(grp$LOO_pred, one$LOO_pred), 1e-10, label = lab)
    expect_lt(max_rel_diff(grp$scores, one$scores), 1e-10, label = lab)
  }
  # doubled rows pair up, and each twin is predicted without the other
  dat <- ref_data(8, 2)
  X2 <- rbind(dat$X, dat$X)
  y2 <- c(dat$y, dat$y)
  grp <- ref_group_loo(X2, y2, 0.8, 1.5, 1e-4, c(0.5, 0.5))
  one <- ref_fit_object(X2, y2, 0.8, 1.5, 1e-4, c(0.5, 0.5))
  expect_identical(grp$groups, rep(seq_len(8), 2))
  expect_equal(grp$LOO_pred[1:8], grp$LOO_pred[9:16], tolerance = 1e-10)
  expect_gt(mean(abs(y2 - grp$LOO_pred)), 100 * mean(abs(y2 - one$LOO_pred)))
})

test_that("a search started at a fit's optimum skips the grid and ends no worse", {
  dat <- ref_data(16, 2)
  na <- NA_real_
  cold <- fit_model(dat$X, dat$y)
  start <- list(theta = cold$theta, nugget = cold$nugget, w = as.numeric(cold$w))
  warm <- tpx_fit_control_cpp(dat$X, dat$y, na, TRUE, TRUE, na, na, na, na,
                              list(maxeval = 20, start = start))
  expect_lte(attr(warm, "search")$evaluations, 20)
  mse <- function(f) mean((dat$y - f$LOO_pred)^2)
  expect_lte(mse(warm), mse(cold) * (1 + 1e-10))
  # a budget of none keeps the start; without a start it is refused
  kept <- tpx_fit_control_cpp(dat$X, dat$y, na, TRUE, TRUE, na, na, na, na,
                              list(maxeval = 0, start = start))
  expect_equal(c(kept$theta, kept$nugget, kept$w), c(start$theta, start$nugget, start$w),
               tolerance = 1e-12)
  expect_identical(attr(kept, "search")$evaluations, 0)
  expect_error(tpx_fit_control_cpp(dat$X, dat$y, na, TRUE, TRUE, na, na, na, na,
                                   list(maxeval = 0)), "maxeval must be at least 1 without a start")
  # a zero weight starts at the edge of the search box, and the fit is valid
  start$w <- c(1, 0)
  edge <- tpx_fit_control_cpp(dat$X, dat$y, na, TRUE, TRUE, na, na, na, na,
                              list(maxeval = 20, start = start))
  expect_true(all(is.finite(edge$LOO_pred)))
})

test_that("the search ends no worse than the best point of its grid", {
  # With noise the objective is the leave-one-out MSE. The grid runs over
  # log theta x log nugget from the initial optimisation's interval, with the
  # initial weights, which the initial length-scale routine reproduces.
  dat <- ref_data(16, 2)
  fit <- fit_model(dat$X, dat$y)
  ini <- initial_lengthscale_cpp(dat$X, dat$y, NA_real_, TRUE, TRUE, NA_real_)
  cells <- function(a, b, k) a + (seq_len(k) - 0.5) * (b - a) / k
  grid <- expand.grid(lt = cells(ini$logtheta_lb, ini$logtheta_ub, 5),
                      ln = cells(log(1e-6), log(10), 5))
  grid_mse <- mapply(function(lt, ln) {
    ref <- ref_fit_object(dat$X, dat$y, exp(lt), fit$q, exp(ln), ini$w)
    mean((dat$y - ref$LOO_pred)^2)
  }, grid$lt, grid$ln)
  fit_mse <- mean((dat$y - fit$LOO_pred)^2)
  expect_lte(fit_mse, min(grid_mse) * (1 + 1e-10))
  expect_gte(log(fit$theta), ini$logtheta_lb - 1e-12)
  expect_lte(log(fit$theta), ini$logtheta_ub + 1e-12)
})

test_that("nugget and length scale follow the settings", {
  dat <- ref_data(14, 2)
  f <- function(...) fit_model(dat$X, dat$y, ...)
  expect_identical(f(noise = FALSE)$nugget, 1e-8)
  searched <- f(noise = TRUE)$nugget
  expect_gte(searched, 1e-6 * (1 - 1e-12))
  expect_lte(searched, 10 * (1 + 1e-12))
  expect_identical(f(noise = TRUE, nugget = 0.2)$nugget, 0.2)
  expect_identical(f(noise = FALSE, nugget = 0)$nugget, 0)
  expect_equal(f(theta = 0.9, theta_fit = FALSE)$theta, 0.9, tolerance = 1e-15)
  expect_equal(f(theta = 0.9, theta_fit = FALSE, noise = FALSE)$theta, 0.9, tolerance = 1e-15)
  expect_identical(f(lower = 0.7, upper = 0.7)$theta, exp(log(0.7)))
  in_bounds <- f(lower = 0.5, upper = 2)$theta
  expect_gte(in_bounds, 0.5 * (1 - 1e-12))
  expect_lte(in_bounds, 2 * (1 + 1e-12))
  expect_identical(f()$q, 1)                  # p / 2 with noise
  expect_identical(f(noise = FALSE)$q, 1.5)   # (p + 1) / 2 without
  expect_identical(f(q = 3)$q, 3)
  # The logits are searched even with theta and nugget fixed.
  fixed <- f(theta = 0.9, theta_fit = FALSE, nugget = 0.1)
  expect_false(isTRUE(all.equal(fixed$w, c(0.5, 0.5))))
})

test_that("argument checks report their messages in order", {
  X <- ref_data(6, 2)$X
  y <- ref_data(6, 2)$y
  Xc <- matrix(1, 6, 2)
  cases <- list(
    list(list(X, c(y, NA)), "nrow(X) must equal length(y)"),
    list(list(X[, 0], y), "X must have at least one column"),
    list(list(X[1:2, ], y[1:2]), "TPX requires at least 3 rows"),
    list(list(replace(X, 3, NaN), y), "X and y must be finite"),
    list(list(X, replace(y, 2, Inf), theta = -1), "X and y must be finite"),
    list(list(X * 1e300, y), "of 'X' spans too wide a range ("),
    list(list(X / max(abs(X)) * .Machine$double.xmax, y),
         "of 'X' spans too wide a range (more than the largest double)"),
    list(list(X, y * 1e300), "'y' spans too wide a range (up to"),
    list(list(X * 1e150, y), "the inputs are too far apart for the kernel shape q = 1:"),
    list(list(X * 1e150, y, noise = FALSE), "the inputs are too far apart for the kernel shape q = 1.5:"),
    list(list(X, y, theta_fit = FALSE, lower = 1), "If theta_fit is FALSE, theta must be provided"),
    list(list(X, y, theta = -1, lower = 1), "theta must be finite and positive"),
    list(list(X, y, theta = Inf), "theta must be finite and positive"),
    list(list(X, y, lower = 2), "theta_bound must provide both lower and upper bounds"),
    list(list(X, y, upper = 2, nugget = -1), "theta_bound must provide both lower and upper bounds"),
    list(list(X, y, lower = -1, upper = 2), "theta_bound values must be finite and positive"),
    list(list(X, y, lower = 1, upper = Inf), "theta_bound values must be finite and positive"),
    list(list(X, y, lower = 3, upper = 2, nugget = -1), "theta_bound lower bound must be <= upper bound"),
    list(list(X, y, nugget = -1, q = -1), "nugget must be finite and nonnegative when provided"),
    list(list(X, y, nugget = Inf, noise = FALSE), "nugget must be finite and nonnegative when provided"),
    list(list(X, y, nugget = 0, noise = TRUE), "nugget must be positive when noise is TRUE"),
    list(list(X, y, nugget = 2, q = -1), "nugget must be <= 1 when noise is TRUE"),
    list(list(X, y, nugget = 1.0000001), "nugget must be <= 1 when noise is TRUE"),
    list(list(Xc, y, q = -1), "q must be finite and positive"),
    list(list(X, y, q = Inf, noise = FALSE, nugget = 0.5), "q must be finite and positive"),
    list(list(Xc, y), "theta is required when all columns in X are constant"),
    list(list(X, y, theta = 3, lower = 1, upper = 2), "theta must lie within theta_bound when theta_fit is TRUE")
  )
  for (case in cases) {
    expect_error(do.call(fit_model, case[[1]]), case[[2]], fixed = TRUE, info = case[[2]])
  }
  # The message is the whole text, without any prefix.
  err <- tryCatch(fit_model(X[1:2, ], y[1:2]), error = function(e) conditionMessage(e))
  expect_identical(err, "TPX requires at least 3 rows")
})

test_that("values at the edges of the checks are accepted", {
  dat <- ref_data(8, 2)
  expect_identical(fit_model(dat$X[1:3, ], dat$y[1:3])$p, 2L)
  expect_identical(fit_model(dat$X, dat$y, nugget = 1)$nugget, 1)
  expect_identical(fit_model(dat$X, dat$y, lower = 2, upper = 2)$theta, exp(log(2)))
  # theta given with all columns constant: the fit proceeds.
  fit <- fit_model(matrix(1, 8, 2), dat$y, theta = 1)
  expect_true(all_finite_fit(fit))
})

test_that("a fit predicts held-out rows like the brute-force model, also after saveRDS", {
  train <- ref_data(16, 2)
  test <- ref_data(5, 2, shift = 40)
  fit <- fit_model(train$X, train$y)
  pred <- tpx_predict_cpp(fit, test$X, 0.1, 4L, 0)
  ref <- ref_predict(fit, test$X, 0.1, 4L)
  expect_lt(max_rel_diff(pred$mean, ref$mean), 1e-8)
  expect_lt(max_rel_diff(pred$lower, ref$lower), 1e-8)
  expect_lt(max_rel_diff(pred$upper, ref$upper), 1e-8)
  # The model is useful: held-out error well below the spread of y.
  expect_lt(sqrt(mean((test$y - pred$mean)^2)), 0.5 * sd(test$y))

  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  saveRDS(fit, path)
  back <- readRDS(path)
  expect_identical(back, fit)
  for (type in 0:4) {
    expect_identical(tpx_predict_cpp(back, test$X, 0.1, type, 1.5),
                     tpx_predict_cpp(fit, test$X, 0.1, type, 1.5), info = type)
  }
})

test_that("awkward data give a valid fit object or a clear error", {
  dat <- ref_data(12, 2)
  big <- ref_data(8, 40)
  fits <- list(
    "duplicated rows" = list(rbind(dat$X, dat$X), c(dat$y, dat$y)),
    "duplicated rows, different responses" = list(rbind(dat$X, dat$X), c(dat$y, dat$y + 0.1)),
    "constant columns, theta given" = list(matrix(1, 12, 2), dat$y, theta = 1),
    "one constant column" = list(cbind(dat$X, 1), dat$y),
    "more columns than rows" = list(big$X, big$y),
    "three rows" = list(dat$X[1:3, ], dat$y[1:3]),
    "constant response" = list(dat$X, rep(5, 12)),
    "response of magnitude 1e150" = list(dat$X, dat$y * 1e150),
    "inputs on scales 1e-6 and 1e6" = list(sweep(dat$X, 2, c(1e-6, 1e6), "*"), dat$y)
  )
  for (noise in c(TRUE, FALSE)) {
    for (label in names(fits)) {
      fit <- do.call(fit_model, c(fits[[label]], noise = noise))
      expect_true(all_finite_fit(fit), label = paste(label, noise))
      expect_identical(names(fit), fit_names)
    }
  }
  # A constant response is predicted as that constant.
  fit <- fit_model(dat$X, rep(5, 12))
  expect_equal(as.vector(fit$LOO_pred), rep(5, 12))
  # Scaling the response by a power of two scales the fit exactly, also where
  # the leave-one-out MSE (about 1e24) exceeds the failure score 1e20. (Near
  # 1e150 BOBYQA's own arithmetic overflows and the search path differs.)
  expect_identical(fit_model(dat$X, dat$y * 2^40)$LOO_pred / 2^40, fit_model(dat$X, dat$y)$LOO_pred)
  # Many more columns than rows with the default q = p / 2: theta^(2q)
  # overflows over the whole default interval and the fit says so up front.
  wide <- ref_data(8, 200)
  expect_error(fit_model(wide$X, wide$y),
               "the inputs are too far apart for the kernel shape q = 100: its scale theta^(2q) overflows",
               fixed = TRUE)
  expect_true(all_finite_fit(fit_model(wide$X, wide$y, q = 2)))
})

test_that("malformed calls give a clear error or a finite fit", {
  d <- ref_data(8, 2)
  X <- d$X
  y <- d$y
  cases <- list(
    "X a vector" = list(X = as.vector(X)), "X a data frame" = list(X = data.frame(X)),
    "X character" = list(X = matrix(as.character(X), 8)), "X complex" = list(X = X + 0i),
    "X a list" = list(X = list(1, 2)), "X with Inf" = list(X = replace(X, 3, Inf)),
    "X huge" = list(X = X * 1e300), "X tiny" = list(X = X * 1e-300),
    "X one huge value" = list(X = replace(X, 1, 1e300)), "X logical" = list(X = X > 0),
    "y a factor" = list(y = factor(y)), "y character" = list(y = as.character(y)),
    "y complex" = list(y = y + 0i), "y a list" = list(y = as.list(y)), "y huge" = list(y = y * 1e300),
    "y a 2-column matrix" = list(y = cbind(y, y)), "y NA" = list(y = replace(y, 2, NA)),
    "theta of length 2" = list(theta = c(1, 2)), "theta character" = list(theta = "1"),
    "theta empty" = list(theta = numeric(0)), "theta huge" = list(theta = 1e300),
    "noise NA" = list(noise = NA), "noise 2" = list(noise = 2), "noise 0.5" = list(noise = 0.5),
    "noise twice" = list(noise = c(TRUE, TRUE)), "theta_fit NaN" = list(theta_fit = NaN),
    "nugget NaN with noise off" = list(nugget = NaN, noise = FALSE), "q huge" = list(q = 1e308),
    "q tiny" = list(q = 1e-300), "bounds extreme" = list(lower = 1e-300, upper = 1e300),
    "near-duplicate rows, tied y, a far row" = tied_data()
  )
  base <- list(X = X, y = y, theta = NA_real_, theta_fit = TRUE, noise = TRUE,
               nugget = NA_real_, q = NA_real_, lower = NA_real_, upper = NA_real_)
  for (what in names(cases)) {
    args <- base
    args[names(cases[[what]])] <- cases[[what]]
    expect_clear_or_finite(function() do.call(fit_model, args), what)
  }
  # flags and arguments are named in the messages
  expect_error(fit_model(X, y, noise = NA), "'noise' must be TRUE or FALSE", fixed = TRUE)
  expect_error(fit_model(X, factor(y)), "'y' must be a numeric vector", fixed = TRUE)
  expect_error(fit_model(as.vector(X), y), "'X' must be a numeric matrix", fixed = TRUE)
})

test_that("the control routine reports its search and refuses a bad control list", {
  d <- ref_data(10, 2)
  na <- NA_real_
  seen <- best <- numeric(0)
  fit <- tpx_fit_control_cpp(d$X, d$y, na, TRUE, TRUE, na, na, na, na,
                             list(maxeval = 5, grid_joint = 2,
                                  progress = function(done, cap, lowest) {
                                    seen <<- c(seen, done)
                                    best <<- c(best, lowest)
                                  }))
  search <- attr(fit, "search")
  expect_identical(names(search), c("evaluations", "grid", "stop_reason", "elapsed", "value",
                                     "earlier_best"))
  # a grid of 2 x 2 points, then at most 5 evaluations of the minimiser
  expect_equal(seen, seq_len(search$evaluations))
  expect_lte(search$evaluations, 9)
  expect_identical(search$grid, 4)
  expect_identical(search$stop_reason, "max_evaluations")
  # the best values after half of the minimiser's evaluations and at the end
  expect_equal(search$earlier_best, min(best[seq_len(4 + (search$evaluations - 4) %/% 2)]))
  expect_equal(search$value, min(best))
  expect_identical(names(fit), fit_names)
  # the plain routine reports the same attribute with its default budget
  expect_true(attr(fit_model(d$X, d$y), "search")$stop_reason %in%
                c("converged", "max_evaluations", "roundoff_limited"))
  start <- list(theta = 1, nugget = 0.1, w = c(0.5, 0.5))
  bad <- list(list(maxeval = 0), list(maxeval = 2.5), list(grid_single = "a"), list(xtol_rel = 0),
              list(verbose = NA), list(progress = 1), list(nuget = 1), list(1),
              list(start = 1), list(start = start[1:2]), list(start = modifyList(start, list(theta = -1))),
              list(start = modifyList(start, list(nugget = NA))),
              list(start = modifyList(start, list(w = c(0.5, NaN)))),
              list(start = modifyList(start, list(w = c(0, 0)))),
              list(start = modifyList(start, list(w = 1))))
  for (control in bad) {
    expect_clear_or_finite(function() {
      tpx_fit_control_cpp(d$X, d$y, na, TRUE, TRUE, na, na, na, na, control)
    }, deparse(control))
    expect_error(tpx_fit_control_cpp(d$X, d$y, na, TRUE, TRUE, na, na, na, na, control))
  }
  # an error in the progress function stops the fit with its message
  expect_error(tpx_fit_control_cpp(d$X, d$y, na, TRUE, TRUE, na, na, na, na,
                                   list(progress = function(...) stop("no more"))),
               "progress function failed: no more", fixed = TRUE)
})

test_that("a carried-over start whose statistics fail moves to a longer length scale, and says so", {
  d <- tied_data()
  na <- NA_real_
  p <- ncol(d$X)
  start <- list(theta = 0.02, nugget = 1e-3, w = rep(1 / p, p))
  run <- function(...) {
    tpx_fit_control_cpp(d$X, d$y, na, TRUE, TRUE, na, na, 1e-3, 10, list(start = start, ...))
  }
  # at that length scale the far row keeps no kernel weight outside itself;
  # the specified routine's path still fails as before
  msg <- "Failed to compute final TPX statistics: model statistics produced non-finite values"
  expect_error(run(maxeval = 0), msg, fixed = TRUE)
  kept <- run(maxeval = 0, fallback = TRUE)
  fb <- attr(kept, "fallback")
  expect_equal(fb$theta_searched, 0.02)
  expect_identical(fb$reason, msg)
  expect_equal(log2(kept$theta / 0.02) %% 1, 0)
  expect_equal(kept$nugget, 1e-3)
  expect_true(all_finite_fit(kept))
  ref <- ref_fit_object(d$X, d$y, kept$theta, kept$q, kept$nugget, kept$w)
  expect_equal(as.vector(kept$LOO_pred), as.vector(ref$LOO_pred), tolerance = 1e-6)
  # a search whose every evaluation fails starts again from a longer length scale
  searched <- run(maxeval = 1, fallback = TRUE)
  expect_equal(attr(searched, "fallback")$start_theta, 0.02)
  expect_true(is.na(attr(searched, "fallback")$theta_searched))
  expect_gt(searched$theta, 0.02)
  expect_true(all_finite_fit(searched))
})
