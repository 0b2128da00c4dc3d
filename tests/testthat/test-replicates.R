# Tied rows go through the pooled system over their distinct inputs; every
# number must be the N-row model's, as deleting a whole group from the N x N
# system and solving again gives it.

replicated_cases <- list(
  list(label = "noisy, nugget 0.05", noisy = TRUE, nugget = 0.05, tol = 1e-9),
  list(label = "noisy, nugget 1e-4", noisy = TRUE, nugget = 1e-4, tol = 1e-8),
  list(label = "noise-free, nugget 1e-7", noisy = FALSE, nugget = 1e-7, tol = 1e-6),
  list(label = "noise-free, nugget 1e-9", noisy = FALSE, nugget = 1e-9, tol = 1e-5)
)

test_that("pooled leave-group-out statistics are those of deleting the group from all rows", {
  w <- c(0.6, 0.4)
  paths <- accuracy_paths()
  for (cs in replicated_cases) {
    dat <- ref_replicated_data(cs$noisy)
    solver <- if (cs$noisy) solve else ref_solve_refined
    ref <- ref_group_loo(dat$X, dat$y, 0.9, 1.5, cs$nugget, w, solver = solver)
    for (k in seq_len(nrow(paths))) {
      lab <- paste(cs$label, paths$path[k], paths$isa[k])
      got <- with_linalg(paths$path[k], 1L, isa = paths$isa[k],
                         tpx_loo_cpp(dat$X, dat$y, 0.9, cs$nugget, w, 1.5))
      expect_equal(as.vector(got$LOO_pred), ref$LOO_pred, tolerance = cs$tol, label = lab)
      expect_equal(as.vector(got$sigma), ref$sd, tolerance = cs$tol, label = lab)
      expect_equal(got$loo_mse, mean((dat$y - ref$LOO_pred)^2), tolerance = cs$tol, label = lab)
    }
  }
})

test_that("a pooled fit stores the N-row vectors, and predicts every interval type as deletion does", {
  for (cs in replicated_cases[c(1, 2)]) {
    dat <- ref_replicated_data(cs$noisy)
    fit <- fit_model(dat$X, dat$y, theta = 0.9, theta_fit = FALSE, nugget = cs$nugget)
    ref <- ref_fit_object(dat$X, dat$y, fit$theta, fit$q, fit$nugget, fit$w)
    loo <- ref_group_loo(dat$X, dat$y, fit$theta, fit$q, fit$nugget, fit$w)
    for (el in c("R", "d", "Rd", "dInv", "v", "b", "mu")) {
      expect_lt(max_rel_diff(fit[[el]], ref[[el]]), cs$tol * 10, label = paste(cs$label, el))
    }
    expect_equal(as.vector(fit$LOO_pred), loo$LOO_pred, tolerance = cs$tol)
    expect_equal(as.vector(fit$scores), loo$scores, tolerance = cs$tol)

    # new points around the data and one on a replicated input
    newdata <- rbind(ref_data(4, 2, shift = 50)$X, dat$X[4, ])
    for (st in list(c("eigen", 1L), c("lapack", 2L))) {
      for (type in 0:4) {
        for (alpha in c(0.1, 0.3)) {
          lab <- sprintf("%s, %s, type %d, alpha %g", cs$label, st[1], type, alpha)
          got <- with_linalg(st[1], as.integer(st[2]),
                             tpx_predict_cpp(fit, newdata, alpha, type, 1.3))
          expect_equal(got, ref_predict(fit, newdata, alpha, type, 1.3), tolerance = 1e-8,
                       label = lab)
        }
      }
    }
  }
})

test_that("the pooled route and the N-row route agree, adaptive scores and a fit without R too", {
  dat <- ref_replicated_data()
  fit <- fit_model(dat$X, dat$y, theta = 0.9, theta_fit = FALSE, nugget = 0.02)
  newdata <- rbind(ref_data(5, 2, shift = 70)$X, dat$X[1:2, ])
  local <- list(bandwidth = 0.7, base = abs(as.vector(dat$y - fit$LOO_pred)))
  both <- function(f) {
    old <- tpx_pool_replicates_cpp(NA)
    on.exit(tpx_pool_replicates_cpp(old))
    tpx_pool_replicates_cpp(TRUE)
    pooled <- f()
    tpx_pool_replicates_cpp(FALSE)
    list(pooled = pooled, rows = f())
  }
  no_R <- fit[setdiff(names(fit), "R")]
  for (type in 1:4) {
    r <- both(function() tpx_predict_control_cpp(fit, newdata, 0.2, type, 1.1, NULL, local))
    expect_equal(r$pooled, r$rows, tolerance = 1e-9, label = paste("adaptive, type", type))
    r2 <- both(function() tpx_predict_cpp(no_R, newdata, 0.2, type, 1.1))
    expect_equal(r2$pooled, tpx_predict_cpp(fit, newdata, 0.2, type, 1.1), tolerance = 1e-9)
    expect_equal(r2$pooled, r2$rows, tolerance = 1e-9, label = paste("no R, type", type))
  }
  # the fit's own statistics through either route
  s <- both(function() tpx_loo_cpp(dat$X, dat$y, 0.9, 0.02, as.vector(fit$w), fit$q))
  expect_equal(s$pooled, s$rows, tolerance = 1e-9)
})

test_that("a local block with tied rows gives the N-row route's means and sds, in one part or two", {
  dat <- ref_replicated_data()
  X <- rbind(dat$X, ref_data(10, 2, shift = 30)$X)
  y <- c(dat$y, ref_data(10, 2, shift = 30)$y)
  rows <- list(seq_len(nrow(X)))
  P <- rbind(ref_data(4, 2, shift = 90)$X, X[2, ])
  route <- function(pooled, points, parts) {
    old <- tpx_pool_replicates_cpp(pooled)
    on.exit(tpx_pool_replicates_cpp(old))
    TPX:::tpx_local_blocks_cpp(X, y, c(0.6, 0.4), 0.9, 0.02, 1.5, rows,
                               if (is.null(points)) rows else list(seq_len(nrow(points))),
                               points, parts, 1L, NULL)
  }
  for (parts in 1:2) {
    for (points in list(NULL, P)) {
      a <- route(TRUE, points, parts)
      b <- route(FALSE, points, parts)
      expect_equal(a, b, tolerance = 1e-9, label = sprintf("%d part(s), %s", parts,
                                                          if (is.null(points)) "members" else "new points"))
    }
  }
})
