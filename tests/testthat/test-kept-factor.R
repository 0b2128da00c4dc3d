# Prediction through a store, as predict() calls it: the factor the
# intervals need is made into `store` on the first call and used by later ones.
kept_predict <- function(fit, nd, alpha, type, sq, store, budget = Inf) {
  tpx_predict_control_cpp(fit, nd, alpha, type, sq, store = store, budget = budget)
}

test_that("a kept factor predicts as a fresh one and as deleting rows and solving again", {
  tied <- ref_tied_problem()
  noise_free <- noise_free_data()
  nd_free <- ref_data(6, 2, shift = 100)$X
  # a band call makes the factor alone; the jackknife types add the tie
  # groups' operators to it
  types <- c(1L, 4L, 2L, 3L, 1L, 4L)
  paths <- accuracy_paths()
  for (k in seq_len(nrow(paths))) {
    with_linalg(paths$path[k], 1L, isa = paths$isa[k], {
      lab <- sprintf("%s (%s)", paths$path[k], paths$isa[k])
      store <- new.env()
      for (type in types) {
        fresh <- tpx_predict_cpp(tied$fit, tied$newdata, 0.2, type, 1.5)
        kept <- kept_predict(tied$fit, tied$newdata, 0.2, type, 1.5, store)
        expect_identical(kept, fresh, label = paste(lab, "tied, type", type))
        expect_equal(kept, ref_predict(tied$fit, tied$newdata, 0.2, type, 1.5),
                     tolerance = 1e-8, label = paste(lab, "tied, type", type))
      }
      # tied rows: the pooled system over the distinct inputs is what is kept
      expect_gt(tpx_interval_factor_bytes_cpp(tied$fit, store), 0)
      # noise-free fits: condition numbers of 1e9 and more
      fit <- fit_model(noise_free$X, noise_free$y, theta = 5, theta_fit = FALSE, noise = FALSE,
                       nugget = 1e-9)
      store <- new.env()
      for (type in types) {
        fresh <- tpx_predict_cpp(fit, nd_free, 0.5, type, 1)
        expect_identical(kept_predict(fit, nd_free, 0.5, type, 1, store), fresh,
                         label = paste(lab, "noise-free, type", type))
      }
      band <- kept_predict(fit, nd_free, 0.5, 1L, 1, store)
      want <- ref_predict(fit, nd_free, 0.5, 1L, 1, solver = ref_solve_refined)
      expect_lt(max(abs((band$upper - band$mean) / (want$upper - want$mean) - 1)), 1e-4,
                label = lab)
    })
  }
})

test_that("a changed fit or other linear-algebra options never use a stale factor", {
  pr <- ref_tied_problem()
  fit <- pr$fit
  nd <- pr$newdata
  n <- nrow(fit$X_train)
  # each change alters what the factor or the tie groups' operators hold
  changes <- list(
    y = function(f) { f$y_train[4] <- f$y_train[4] + 1; f },
    tied_y = function(f) { f$y_train[15] <- f$y_train[15] - 0.5; f },
    theta = function(f) { f$theta <- f$theta * 1.2; f$R <- NULL; f },
    nugget = function(f) { f$nugget <- 0.2; diag(f$R) <- 1.2; f },
    R = function(f) { f$R[2, 3] <- f$R[3, 2] <- f$R[2, 3] * 0.9; f },
    d = function(f) { f$d[1] <- f$d[1] * 1.5; f },
    X = function(f) { f$X_train[6, 1] <- f$X_train[6, 1] + 0.3; f$R <- NULL; f$Xw_train <- NULL; f }
  )
  for (name in names(changes)) {
    store <- new.env()
    kept_predict(fit, nd, 0.2, 4L, 1.5, store)
    changed <- changes[[name]](fit)
    for (type in c(1L, 4L)) {
      expect_identical(kept_predict(changed, nd, 0.2, type, 1.5, store),
                       tpx_predict_cpp(changed, nd, 0.2, type, 1.5), label = paste(name, type))
    }
    # the store now holds the changed fit's factor, not the original's
    expect_identical(tpx_interval_factor_bytes_cpp(fit, store), -1)
    expect_gt(tpx_interval_factor_bytes_cpp(changed, store), 0)
  }
  store <- new.env()
  with_linalg("eigen", 1L, kept_predict(fit, nd, 0.2, 4L, 1.5, store))
  for (st in list(c("lapack", 1L), c("eigen", 2L))) {
    with_linalg(st[1], as.integer(st[2]), {
      expect_identical(tpx_interval_factor_bytes_cpp(fit, store), -1)
      expect_identical(kept_predict(fit, nd, 0.2, 4L, 1.5, store),
                       tpx_predict_cpp(fit, nd, 0.2, 4L, 1.5), label = st[1])
    })
  }
  # above the budget nothing is kept, and the store lets go of what it held
  kept_predict(fit, nd, 0.2, 1L, 1.5, store, budget = 1)
  expect_null(store$factor)
})

test_that("a fit keeps its factor from fitting, across calls and copies, and after a file round trip", {
  nd <- tpx_data(48)[41:48, ]
  types <- c("prediction", "band", "union")
  each <- function(f) lapply(types, function(iv) predict(f, nd, interval = iv, se.fit = TRUE, level = 0.8))
  for (path in c("eigen", "lapack")) {
    with_linalg(path, 1L, {
      fit <- tpx(y ~ x1 + g + x2, data = tpx_data(40), calibrate = FALSE)
      # the final statistics' factor, kept by the fit, gives the bits of a fresh one
      expect_output(print(fit), "Factor kept for intervals: [0-9.]+ MiB", label = path)
      bare <- fit
      bare$interval_factor <- NULL
      want <- each(bare)
      expect_identical(each(fit), want, label = path)
      expect_identical(each(fit), want, label = path)
    })
  }
  fit <- tpx(y ~ x1 + g + x2, data = tpx_data(40), calibrate = FALSE)
  bare <- fit
  bare$interval_factor <- NULL
  want <- each(bare)
  # a copy shares the store; changed (and sealed again, as the integrity
  # check would refuse it otherwise), it makes a factor of its own
  copy <- fit
  copy$y_train[3] <- copy$y_train[3] + 2
  copy <- TPX:::seal_fit(copy)
  changed_bare <- copy
  changed_bare$interval_factor <- NULL
  expect_identical(predict(copy, nd, interval = "prediction"),
                   predict(changed_bare, nd, interval = "prediction"))
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(fit, file)
  back <- readRDS(file)
  expect_output(print(back), "Factor for intervals: none in this session yet", fixed = TRUE)
  expect_identical(each(back), want)
  expect_output(print(back), "Factor kept for intervals", fixed = TRUE)
  # a budget of 0 keeps nothing, and says so
  none <- tpx(y ~ x1 + g + x2, data = tpx_data(40), calibrate = FALSE,
              control = tpx_control(factor_memory = 0))
  expect_identical(predict(none, nd, interval = "prediction"),
                   predict(bare, nd, interval = "prediction"))
  expect_output(print(none), "not kept: the factor \\([0-9.]+ MiB\\) is above the budget of 0 GiB")
})

test_that("the up-front message comes only from a call that will factorise, and says what follows", {
  fit <- tpx_fixture()
  nd <- tpx_data(36)[31:36, ]
  predict(fit, nd, interval = "band")
  # as for 6,000 rows: the message's threshold, with the small fit's store
  expect_silent(announce_factorisation(fit, 6000))
  empty <- fit
  empty$interval_factor <- new_factor_store()
  expect_message(announce_factorisation(empty, 6000), "the factor is kept for the next calls")
  old <- fit
  old$interval_factor <- NULL
  expect_message(announce_factorisation(old, 6000), "again on every call: the fit has no place")
  expect_message(announce_factorisation(fit, 6000, parallel = TRUE), "each worker of the future plan")
  expect_silent(announce_factorisation(empty, 4999))
})

test_that("the factor in several tiles predicts as LAPACK's whole factor", {
  # 600 rows: two tiles of the Eigen path's factor, with tied rows
  dat <- ref_data(590, 3)
  X <- rbind(dat$X, dat$X[1:10, ])
  y <- c(dat$y, dat$y[1:10] + 0.05)
  nd <- ref_data(9, 3, shift = 1000)$X
  fit <- fit_model(X, y, theta = 0.7, theta_fit = FALSE, nugget = 0.01)
  got <- with_linalg("eigen", 2L, lapply(1:4, function(type) {
    store <- new.env()
    first <- kept_predict(fit, nd, 0.1, type, 1.2, store)
    expect_identical(kept_predict(fit, nd, 0.1, type, 1.2, store), first)
    first
  }))
  want <- with_linalg("lapack", 1L, lapply(1:4, function(type) tpx_predict_cpp(fit, nd, 0.1, type, 1.2)))
  expect_equal(got, want, tolerance = 1e-9)
})
