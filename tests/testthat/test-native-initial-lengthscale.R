test_that("the result list has its names, shapes and internal relations", {
  X <- wave_inputs(20, 3)
  y <- wave_response(X)
  cases <- list(
    list(theta = NA, theta_fit = TRUE, noise = TRUE),
    list(theta = NA, theta_fit = TRUE, noise = FALSE),
    list(theta = 0.7, theta_fit = TRUE, noise = TRUE),
    list(theta = 0.7, theta_fit = TRUE, noise = FALSE),
    list(theta = 0.7, theta_fit = FALSE, noise = TRUE),
    list(theta = 0.7, theta_fit = FALSE, noise = FALSE)
  )
  for (cs in cases) {
    label <- paste(names(cs), unlist(cs), sep = "=", collapse = ", ")
    res <- initial_lengthscale_cpp(X, y, cs$theta, cs$theta_fit, cs$noise, NA)
    expect_identical(names(res), c("theta", "logtheta", "q", "u", "w", "par",
                                   "logtheta_lb", "logtheta_ub"), label = label)
    expect_identical(lengths(res, use.names = FALSE), c(1L, 1L, 1L, 3L, 3L, 4L, 1L, 1L),
                     label = label)
    expect_true(all(vapply(res, function(e) is.double(e) && is.null(dim(e)), logical(1))),
                label = label)
    expect_identical(res$par, c(res$logtheta, res$u), label = label)
    expect_identical(res$theta, exp(res$logtheta), label = label)
    expect_identical(res$q, if (cs$noise) 1.5 else 2, label = label)
    expect_equal(sum(res$w), 1, tolerance = 1e-14, label = label)
    expect_equal(res$w, exp(res$u) / sum(exp(res$u)), tolerance = 1e-14, label = label)
    expect_true(all(abs(res$u) <= 3), label = label)
    expect_equal(c(res$logtheta_lb, res$logtheta_ub),
                 reference_interval(X, cs$theta, cs$theta_fit, cs$noise), label = label)
    expect_true(res$logtheta_lb <= res$logtheta && res$logtheta <= res$logtheta_ub,
                label = label)
    if (!cs$theta_fit) {
      expect_identical(c(res$logtheta, res$logtheta_lb, res$logtheta_ub), rep(log(0.7), 3),
                       label = label)
    }
  }
})

test_that("a given q is used as it is", {
  X <- wave_inputs(12, 2)
  res <- initial_lengthscale_cpp(X, wave_response(X), NA, TRUE, FALSE, 0.8)
  expect_identical(res$q, 0.8)
})

test_that("the optimisation lowers the neighbour error from its starting point", {
  X <- wave_inputs(25, 3)
  y <- wave_response(X)
  for (noise in c(TRUE, FALSE)) {
    res <- initial_lengthscale_cpp(X, y, NA, TRUE, noise, NA)
    lb <- res$logtheta_lb
    ub <- res$logtheta_ub
    start <- c(log((exp(lb) + exp(ub)) / 2), 0, 0, 0)
    before <- reference_initial_objective(X, y, start, res$q, noise)
    after <- reference_initial_objective(X, y, res$par, res$q, noise)
    expect_lt(after, before)
  }
})

test_that("a response driven by one input gives that input the largest weight", {
  X <- wave_inputs(40, 3)
  y <- sin(3 * X[, 2])
  res <- initial_lengthscale_cpp(X, y, NA, TRUE, FALSE, NA)
  expect_identical(which.max(res$w), 2L)
})

test_that("argument errors come in their order with their exact messages", {
  X <- wave_inputs(6, 2)
  y <- wave_response(X)
  Xnan <- X; Xnan[2, 1] <- NaN
  Xinf <- X; Xinf[3, 2] <- -Inf
  yna <- y; yna[4] <- NA
  flat <- matrix(c(2, 2, 2, 2, 2, 2, -1, -1, -1, -1, -1, -1), 6, 2)
  na <- NA_real_
  cases <- list(
    # X, y, theta, theta_fit, noise, q, message
    list(X, y[-1], na, TRUE, TRUE, na, "nrow(X) must equal length(y)"),
    list(X[, 0, drop = FALSE], y, na, TRUE, TRUE, na, "X must have at least one column"),
    list(Xnan[1:2, ], yna[1:2], na, FALSE, TRUE, 0, "TPX requires at least 3 rows"),
    list(Xnan, y, na, FALSE, TRUE, 0, "X and y must be finite"),
    list(Xinf, y, 1, TRUE, TRUE, na, "X and y must be finite"),
    list(X, yna, 1, TRUE, TRUE, na, "X and y must be finite"),
    list(X, replace(y, 1, Inf), 1, TRUE, TRUE, na, "X and y must be finite"),
    list(flat, y, na, TRUE, TRUE, 0, "q must be finite and positive"),
    list(flat, y, na, TRUE, TRUE, na, "theta is required when all columns in X are constant"),
    list(flat, y, na, TRUE, FALSE, 1, "theta is required when all columns in X are constant"),
    list(X, y, na, FALSE, TRUE, -1, "If theta_fit is FALSE, theta must be provided"),
    list(X, y, 0, FALSE, TRUE, -1, "theta must be finite and positive"),
    list(X, y, -2, TRUE, TRUE, na, "theta must be finite and positive"),
    list(X, y, Inf, TRUE, FALSE, na, "theta must be finite and positive"),
    list(X, y, 1, FALSE, TRUE, Inf, "q must be finite and positive"),
    list(X, y, 1, TRUE, TRUE, -Inf, "q must be finite and positive")
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    got <- error_text(initial_lengthscale_cpp(cs[[1]], cs[[2]], cs[[3]], cs[[4]], cs[[5]], cs[[6]]))
    expect_identical(got, cs[[7]], label = paste("case", i))
  }
})

test_that("awkward but valid data give a result, never a crash", {
  check_result <- function(res, p) {
    expect_length(res$par, p + 1)
    expect_equal(sum(res$w), 1, tolerance = 1e-14)
    expect_identical(res$par, c(res$logtheta, res$u))
  }
  # exactly three rows
  X3 <- wave_inputs(3, 2)
  for (noise in c(TRUE, FALSE)) {
    res <- initial_lengthscale_cpp(X3, c(1, -1, 0.5), NA, TRUE, noise, NA)
    check_result(res, 2)
    expect_equal(c(res$logtheta_lb, res$logtheta_ub), reference_interval(X3, NA, TRUE, noise))
  }
  # many more columns than rows: every other row is a neighbour
  Xw <- wave_inputs(5, 30)
  res <- initial_lengthscale_cpp(Xw, wave_response(Xw), NA, TRUE, TRUE, NA)
  check_result(res, 30)
  expect_equal(c(res$logtheta_lb, res$logtheta_ub), reference_interval(Xw, NA, TRUE, TRUE))
  # an integer matrix is taken as doubles
  Xi <- matrix(c(1L, 4L, 2L, 8L, 5L, 7L, 3L, 3L, 9L, 1L, 6L, 2L), 6, 2)
  res <- initial_lengthscale_cpp(Xi, as.numeric(1:6), NA, TRUE, FALSE, NA)
  check_result(res, 2)
  expect_equal(c(res$logtheta_lb, res$logtheta_ub),
               reference_interval(Xi + 0, NA, TRUE, FALSE))
  # one constant column beside a varying one
  Xc <- cbind(1, wave_inputs(8, 1))
  res <- initial_lengthscale_cpp(Xc, wave_response(Xc), NA, TRUE, TRUE, NA)
  check_result(res, 2)
})

test_that("all-constant columns with a given theta use the smallest range scale", {
  flat <- matrix(c(rep(2, 6), rep(-1, 6)), 6, 2)
  y <- c(1, 2, 3, 1, 2, 3)
  res <- initial_lengthscale_cpp(flat, y, 0.5, TRUE, TRUE, NA)
  # every neighbour distance is 0 and no row differs: the range scale bounds it
  expect_equal(c(res$logtheta_lb, res$logtheta_ub), c(log(2^-26), log(0.5)))
  expect_equal(sum(res$w), 1, tolerance = 1e-14)
  res <- initial_lengthscale_cpp(flat, y, 1e-9, TRUE, FALSE, NA)
  expect_equal(res$logtheta_ub, log(sqrt(2) * 2^-26))
})

test_that("tied rows count once, at their mean response", {
  X <- wave_inputs(7, 2)
  y <- wave_response(X)
  Xd <- rbind(X, X)
  for (noise in c(FALSE, TRUE)) {
    # a copy would be every row's nearest neighbour at distance zero
    single <- initial_lengthscale_cpp(X, y, NA, TRUE, noise, NA)
    expect_identical(initial_lengthscale_cpp(Xd, rep(y, 2), NA, TRUE, noise, NA), single)
    expect_equal(c(single$logtheta_lb, single$logtheta_ub), reference_interval(X, NA, TRUE, noise))
    # copies with other responses count at their mean
    shifted <- initial_lengthscale_cpp(Xd, c(y - 1, y + 1), NA, TRUE, noise, NA)
    expect_equal(shifted, single, tolerance = 1e-8)
  }
})

test_that("malformed calls give a clear error or a finite estimate", {
  X <- wave_inputs(8, 2)
  y <- wave_response(X)
  cases <- list(
    "X a vector" = list(X = as.vector(X)), "X character" = list(X = matrix(as.character(X), 8)),
    "X complex" = list(X = X + 0i), "X a data frame" = list(X = data.frame(X)),
    "X huge" = list(X = X * 1e300), "X spanning the doubles" = list(X = cbind(c(1e308, -1e308, X[-(1:2), 1]), X[, 2])),
    "X tiny" = list(X = X * 1e-310), "y a factor" = list(y = factor(y)),
    "y complex" = list(y = y + 0i), "y huge" = list(y = y * 1e300),
    "theta of length 2" = list(theta = c(1, 2)), "theta character" = list(theta = "a"),
    "theta_fit NA" = list(theta_fit = NA), "noise 2" = list(noise = 2),
    "noise 0.5" = list(noise = 0.5), "q huge" = list(q = 1e308), "q of length 0" = list(q = numeric(0))
  )
  base <- list(X = X, y = y, theta = NA_real_, theta_fit = TRUE, noise = TRUE, q = NA_real_)
  for (what in names(cases)) {
    args <- base
    args[names(cases[[what]])] <- cases[[what]]
    expect_clear_or_finite(function() do.call(initial_lengthscale_cpp, unname(args)), what)
  }
  big <- cbind(c(1e308, -1e308, X[-(1:2), 1]), X[, 2])
  expect_error(initial_lengthscale_cpp(big, y, NA_real_, TRUE, TRUE, NA_real_),
               "column 1 of 'X' spans too wide a range (more than the largest double)", fixed = TRUE)
})
