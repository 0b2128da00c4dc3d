test_that("both paths, on one and two threads, match brute-force deletion", {
  dat <- ref_data(40, 3)
  pr <- ref_problem(n = 30, p = 3, m = 7)
  for (k in seq_len(nrow(linalg_settings))) {
    st <- linalg_settings[k, ]
    lab <- sprintf("%s (%s), %d threads", st$path, st$isa, st$threads)
    with_linalg(st$path, st$threads, isa = st$isa, {
      for (noise in c(TRUE, FALSE)) {
        fit <- fit_model(dat$X, dat$y, noise = noise)
        ref <- ref_fit_object(dat$X, dat$y, fit$theta, fit$q, fit$nugget, fit$w)
        tol <- if (noise) 1e-8 else 1e-6
        for (nm in model_names) {
          expect_lt(max_rel_diff(fit[[nm]], ref[[nm]]), tol, label = paste(lab, noise, nm))
        }
      }
      for (type in 0:4) {
        expect_equal(tpx_predict_cpp(pr$fit, pr$newdata, 0.2, type, 1.5),
                     ref_predict(pr$fit, pr$newdata, 0.2, type, 1.5), tolerance = 1e-8,
                     label = paste(lab, "type", type))
      }
    })
  }
})

test_that("a path and thread count repeat their results bit for bit", {
  dat <- ref_data(60, 2)
  nd <- ref_data(25, 2, shift = 50)$X
  for (k in seq_len(nrow(linalg_settings))) {
    st <- linalg_settings[k, ]
    with_linalg(st$path, st$threads, isa = st$isa, {
      # all but the search's clock
      fit <- fit_model(dat$X, dat$y)
      again <- fit_model(dat$X, dat$y)
      attr(fit, "search")$elapsed <- attr(again, "search")$elapsed <- NULL
      expect_identical(again, fit)
      expect_identical(tpx_predict_cpp(fit, nd, 0.1, 4, 1), tpx_predict_cpp(fit, nd, 0.1, 4, 1))
    })
  }
})

test_that("the thread count does not change a result, with the work shared out", {
  # Large enough that the factorisation, the inverse and the products are cut
  # into tasks; one input and fixed hyperparameters keep it to one evaluation.
  dat <- ref_data(700, 1)
  nd <- ref_data(40, 1, shift = 700)$X
  for (isa in usable_isas()) {
    runs <- lapply(1:3, function(threads) with_linalg("eigen", threads, isa = isa, {
      fit <- fit_model(dat$X, dat$y, theta = 0.7, theta_fit = FALSE, nugget = 1e-3)
      pred <- lapply(0:4, function(type) tpx_predict_cpp(fit, nd, 0.1, type, 1))
      attr(fit, "search")$elapsed <- NULL  # all but the search's clock
      list(fit = fit, pred = pred)
    }))
    expect_identical(runs[[2]], runs[[1]], label = paste(isa, "2 threads"))
    expect_identical(runs[[3]], runs[[1]], label = paste(isa, "3 threads"))
  }
})

test_that("bad option values are refused with the option's name", {
  pr <- ref_problem(m = 2)
  bad <- list(list(tpx.linalg = "blas"), list(tpx.linalg = NA_character_),
              list(tpx.threads = 0), list(tpx.threads = 1.5), list(tpx.threads = "2"),
              list(tpx.isa = "sse4"), list(tpx.isa = 2L))
  for (o in bad) {
    old <- options(o)
    expect_error(tpx_predict_cpp(pr$fit, pr$newdata, 0.2, 0, 1), names(o), fixed = TRUE)
    options(old)
  }
})

test_that("load-time defaults: reference BLAS -> eigen, user settings kept, threads capped", {
  expect_false(tpx_blas_is_optimised("/usr/lib/R/lib/libRblas.so"))
  expect_false(tpx_blas_is_optimised("/usr/lib/x86_64-linux-gnu/blas/libblas.so.3"))
  expect_true(tpx_blas_is_optimised("/usr/lib/x86_64-linux-gnu/openblas-pthread/libblas.so.3"))
  expect_true(tpx_blas_is_optimised("/opt/intel/mkl/lib/libmkl_rt.so"))
  old <- options(tpx.linalg = "lapack", tpx.threads = 7L)
  on.exit(options(old), add = TRUE)
  .tpx_linalg_defaults()
  expect_identical(getOption("tpx.linalg"), "lapack")
  expect_identical(getOption("tpx.threads"), 7L)
  options(tpx.linalg = NULL, tpx.threads = NULL)
  limit <- Sys.getenv("OMP_THREAD_LIMIT", unset = NA)
  on.exit(if (is.na(limit)) Sys.unsetenv("OMP_THREAD_LIMIT")
          else Sys.setenv(OMP_THREAD_LIMIT = limit), add = TRUE)
  Sys.setenv(OMP_THREAD_LIMIT = "1")
  .tpx_linalg_defaults()
  expect_true(getOption("tpx.linalg") %in% c("eigen", "lapack"))
  expect_identical(getOption("tpx.threads"), 1L)
})

test_that("default threads: the usable cores, capped by the OpenMP and check limits", {
  env <- function(limit = "", num = "") c(OMP_THREAD_LIMIT = limit, OMP_NUM_THREADS = num)
  cases <- list(
    list(8L, env(), 8L),
    list(8L, env(limit = "3"), 3L),
    list(8L, env(num = "2"), 2L),
    list(8L, env(limit = "4", num = "6"), 4L),
    list(2L, env(limit = "16"), 2L),
    list(8L, env(limit = "0", num = "x"), 8L),
    list(NA, env(), 1L)
  )
  for (cs in cases) {
    expect_identical(tpx_default_threads(cs[[1]], cs[[2]]), cs[[3]],
                     label = paste(cs[[1]], paste(cs[[2]], collapse = "/")))
  }
  # the defaults read this process: a worker limited to one core gets one
  expect_identical(tpx_default_threads(env = env(limit = "1")), 1L)
  expect_identical(tpx_default_threads(env = env()),
                   as.integer(parallelly::availableCores()))
  # R CMD check's limit reaches the default through the count of cores
  withr::with_envvar(c(`_R_CHECK_LIMIT_CORES_` = "TRUE"),
                     expect_lte(tpx_default_threads(env = env()), 2L))
})

test_that("noise-free statistics at condition numbers 1e8 to 1e12 are as accurate as solve()", {
  # A smooth response without noise: the interpolating fits whose kernel
  # matrices are nearly singular.
  dat <- noise_free_data()
  y <- dat$y
  each_noise_free_fit(dat, function(fit, lab, nugget) {
    R <- fit$R
    d <- as.vector(fit$d)
    r <- y * as.vector(R %*% d)
    expect_gt(kappa(R, exact = TRUE), 1e8)
    # v solves R v = y o Rd as well as solve() does, measured exactly
    res <- function(v) max(abs(residual_twice_precise(R, v, r)))
    expect_lte(res(as.vector(fit$v)), 10 * res(solve(R, r)) + 1e-15 * max(abs(r)), label = lab)
    v_ref <- ref_solve_refined(R, r)
    err <- function(v) max(abs(v - v_ref))
    expect_lte(err(as.vector(fit$v)), 10 * err(solve(R, r)) + 1e-12 * max(abs(v_ref)),
               label = lab)
    # leave-one-out predictions against deletion with refined solves
    loo_ref <- ref_loo_deleting(R, d, y, ref_solve_refined)
    loo_solve <- ref_loo_deleting(R, d, y)
    tol <- 10 * max(abs(loo_solve - loo_ref)) + 1e-10 * sd(y)
    expect_lte(max(abs(fit$LOO_pred - loo_ref)), tol, label = lab)
  })
})

test_that("noise-free standard deviations at condition numbers 1e8 to 1e12 match a refined reference", {
  # The fixture above, with new points among the rows: their predictive
  # variances are of the order of the nugget, a difference of two numbers
  # near 1 for a formula through R^-1.
  dat <- noise_free_data()
  y <- dat$y
  nd <- ref_data(6, 2, shift = 100)$X
  n <- nrow(dat$X)
  alphas <- c(0.05, 0.5, 0.9)
  each_noise_free_fit(dat, function(fit, lab, nugget) {
    expect_gt(kappa(fit$R, exact = TRUE), 1e8)
    # the model's own standard deviation: the band at multiplier 1
    band <- tpx_predict_cpp(fit, nd, 0.5, 1, 1)
    want <- ref_predict(fit, nd, 0.5, 1, 1, solver = ref_solve_refined)
    expect_true(all(band$upper > band$mean), label = lab)
    expect_lt(max(abs((band$upper - band$mean) / (want$upper - want$mean) - 1)), 1e-4,
              label = lab)
    # With responses 0 every candidate's mean is 0, so with unit scores
    # the jackknife's ends are -/+ the k-th smallest candidate sd.
    zero <- fit
    zero$y_train[] <- 0
    zero$v[] <- 0
    zero$b[] <- 0
    zero$scores[] <- 1
    sds <- vapply(seq_len(nrow(nd)), function(i) {
      ref_candidates(zero, nd[i, , drop = FALSE], solver = ref_solve_refined)$sd
    }, numeric(n))
    for (alpha in alphas) {
      got <- tpx_predict_cpp(zero, nd, alpha, 4, 1)
      want <- apply(sds, 2, function(s) sort(s)[ref_rank(n, alpha)])
      expect_true(all(got$upper > 0), label = paste(lab, alpha))
      expect_lt(max(abs(got$upper / want - 1)), 1e-4, label = paste(lab, alpha))
      expect_identical(got$lower, -got$upper, label = paste(lab, alpha))
    }
    # the leave-one-out standard deviations behind the scores
    loo <- tpx_loo_cpp(dat$X, y, fit$theta, nugget, fit$w, fit$q)
    want <- ref_group_loo(dat$X, y, fit$theta, fit$q, nugget, fit$w,
                          solver = ref_solve_refined)$sd
    expect_lt(max(abs(loo$sigma / want - 1)), 1e-4, label = lab)
  })
})

test_that("every build of the kernels agrees with the baseline to rounding", {
  dat <- ref_data(150, 4)
  nd <- ref_data(40, 4, shift = 50)$X
  run <- function(path, isa) {
    with_linalg(path, 2L, isa = isa, {
      fit <- fit_model(dat$X, dat$y, theta = 2, theta_fit = FALSE, nugget = 0.01)
      pred <- tpx_predict_cpp(fit, nd, 0.1, 4, 1)
      c(fit[c("LOO_pred", "scores", "v", "R")], Filter(is.numeric, pred))
    })
  }
  base <- run("eigen", "baseline")
  # The rounding scale: how far the other path (LAPACK) lands from it.
  lapack <- run("lapack", "auto")
  gap <- function(a, b) max(abs(unlist(a) - unlist(b)))
  for (isa in setdiff(usable_isas(), "baseline")) {
    other <- run("eigen", isa)
    for (nm in names(base)) {
      expect_lte(gap(other[[nm]], base[[nm]]),
                 10 * gap(lapack[[nm]], base[[nm]]) + 1e-13 * max(abs(unlist(base[[nm]]))),
                 label = paste(isa, nm))
    }
  }
  # A build the CPU or the library lacks is refused, not replaced.
  for (isa in setdiff(c("avx2", "avx512"), usable_isas())) {
    expect_error(with_linalg("eigen", 1L, isa = isa, fit_model(dat$X, dat$y)), "cannot run here")
  }
})
