predict_native <- function(fit, newdata, alpha = 0.2, type = 0, score_quantile = 1.5) {
  tpx_predict_cpp(fit, newdata, alpha, type, score_quantile)
}

test_that("means and all interval types match leave-one-out brute force", {
  pr <- ref_problem()
  for (alpha in c(0.1, 0.35)) {
    for (type in 0:4) {
      got <- predict_native(pr$fit, pr$newdata, alpha, type, 1.5)
      want <- ref_predict(pr$fit, pr$newdata, alpha, type, 1.5)
      expect_equal(got, want, tolerance = 1e-8, label = sprintf("type %d, alpha %g", type, alpha))
    }
  }
  # one weight of zero, another shape and a larger nugget
  pr <- ref_problem(n = 9, p = 2, m = 3, theta = 1.7, q = 0.9, nugget = 0.3, w = c(1, 0))
  for (type in 0:4) {
    expect_equal(predict_native(pr$fit, pr$newdata, 0.25, type, 0.7),
                 ref_predict(pr$fit, pr$newdata, 0.25, type, 0.7), tolerance = 1e-8)
  }
})

test_that("tied training rows take the candidate of the model without their whole group", {
  for (nugget in c(0.05, 1e-4)) {
    pr <- ref_tied_problem(nugget)
    n <- nrow(pr$fit$X_train)
    for (alpha in c(0.1, 0.3)) {
      for (type in 2:4) {
        lab <- sprintf("nugget %g, alpha %g, type %d", nugget, alpha, type)
        got <- predict_native(pr$fit, pr$newdata, alpha, type)
        expect_equal(got, ref_predict(pr$fit, pr$newdata, alpha, type), tolerance = 1e-8,
                     label = lab)
        # leaving out one row of a group gives other intervals here
        expect_false(isTRUE(all.equal(got, ref_predict(pr$fit, pr$newdata, alpha, type,
                                                       groups = seq_len(n)))), label = lab)
      }
    }
  }
  pr <- ref_tied_problem()
  want <- ref_predict(pr$fit, pr$newdata, 0.2, 4)
  for (k in seq_len(nrow(linalg_settings))) {
    st <- linalg_settings[k, ]
    with_linalg(st$path, st$threads, {
      got <- predict_native(pr$fit, pr$newdata, 0.2, 4)
      expect_equal(got, want, tolerance = 1e-8, label = paste(st$path, st$threads))
      expect_identical(predict_native(pr$fit, pr$newdata, 0.2, 4), got)
    })
  }
})

test_that("result layout: one-column matrices and two-column interval matrices", {
  pr <- ref_problem(m = 3)
  expect_named(predict_native(pr$fit, pr$newdata, type = 0), "mean")
  for (type in 1:4) {
    res <- predict_native(pr$fit, pr$newdata, type = type)
    expect_named(res, c("mean", "lower", "upper", "intervals"))
    for (el in res[1:3]) {
      expect_identical(dim(el), c(3L, 1L))
      expect_null(dimnames(el))
    }
    expect_null(names(res$intervals))
    for (iv in res$intervals) {
      expect_identical(ncol(iv), 2L)
      expect_identical(dimnames(iv), list(NULL, c("lower", "upper")))
    }
  }
  # type 2 never writes the bounds
  res <- predict_native(pr$fit, pr$newdata, type = 2)
  expect_true(all(is.nan(res$lower)) && all(is.nan(res$upper)))
})

test_that("an empty union: type 3 gives NaN and no rows, type 4 lower above upper", {
  # zero scores make every candidate a point, so at a large alpha the widest
  # candidate (the 10th smallest centre to the 3rd smallest) is empty
  pr <- ref_problem(m = 2)
  fit <- pr$fit
  fit$scores[] <- 0
  for (type in 2:4) {
    got <- predict_native(fit, pr$newdata, 0.8, type)
    expect_equal(got, ref_predict(fit, pr$newdata, 0.8, type), tolerance = 1e-8)
    if (type < 4) {
      expect_true(all(vapply(got$intervals, nrow, 1L) == 0L))
      expect_true(all(is.nan(got$lower)))
    } else {
      expect_true(all(got$lower > got$upper))
    }
  }
})

test_that("type 1 with a zero quantile collapses to the mean", {
  pr <- ref_problem()
  res <- predict_native(pr$fit, pr$newdata, type = 1, score_quantile = 0)
  expect_identical(res$lower, res$mean)
  expect_identical(res$upper, res$mean)
})

test_that("missing or mis-sized cached elements are rebuilt with the same result", {
  pr <- ref_problem()
  full <- pr$fit
  n <- nrow(full$X_train)
  trimmed <- full[setdiff(names(full), c(ref_rebuildable, "mu", "LOO_pred"))]
  wrong_size <- full
  wrong_size$R <- diag(n + 1)
  wrong_size$d <- 1:3
  wrong_size$Xw_train <- full$Xw_train[, -1]
  wrong_size$b <- 1:2
  wrong_size$v[] <- 1e6  # would spoil the mean if it were used
  no_rd <- full[names(full) != "Rd"]
  no_rd$v[] <- 1e6
  for (type in 0:4) {
    want <- predict_native(full, pr$newdata, 0.2, type)
    for (f in list(trimmed, wrong_size, no_rd, rev(full))) {
      expect_equal(predict_native(f, pr$newdata, 0.2, type), want, tolerance = 1e-10)
    }
  }
})

test_that("a stored R of the right size is used as it is", {
  pr <- ref_problem()
  fit <- pr$fit
  # type 0 with the cached vectors present never looks inside R
  garbage <- fit
  garbage$R[] <- NaN
  expect_identical(predict_native(garbage, pr$newdata, type = 0),
                   predict_native(fit, pr$newdata, type = 0))
  # without d and the cache, a stored R without the nugget differs from the rebuilt one
  bare <- fit[setdiff(names(fit), c("d", "Rd", "dInv", "v", "b"))]
  no_nugget <- bare
  diag(no_nugget$R) <- 1
  expect_false(isTRUE(all.equal(predict_native(no_nugget, pr$newdata, type = 4),
                                predict_native(bare, pr$newdata, type = 4))))
  nug0 <- ref_fit_object(fit$X_train, fit$y_train, fit$theta, fit$q, 0, fit$w)
  nug0$scores <- fit$scores
  expect_equal(predict_native(no_nugget, pr$newdata, type = 0),
               predict_native(nug0, pr$newdata, type = 0), tolerance = 1e-10)
})

test_that("elements are found by exact name, first match, never by position", {
  pr <- ref_problem()
  fit <- pr$fit
  want <- predict_native(fit, pr$newdata, type = 4)
  expect_equal(predict_native(c(fit, list(theta = 99, q = -1)), pr$newdata, type = 4), want)
  # a leading duplicate wins; without R and the cache everything follows it
  bare <- fit[setdiff(names(fit), ref_rebuildable)]
  other <- ref_fit_object(fit$X_train, fit$y_train, 1.4, fit$q, fit$nugget, fit$w)
  got <- predict_native(c(list(theta = 1.4), bare), pr$newdata, type = 0)
  expect_equal(got, ref_predict(other, pr$newdata, 0.2, 0), tolerance = 1e-8)
  # a near-miss name does not count
  expect_error(predict_native(setNames(fit, sub("^theta$", "Theta", names(fit))), pr$newdata),
               "the fit object has no element 'theta'", fixed = TRUE)
})

test_that("nugget falls back to eta then 0, q to noise then p", {
  pr <- ref_problem(p = 3)
  fit <- pr$fit
  bare <- fit[setdiff(names(fit), c(ref_rebuildable, "nugget", "q", "noise"))]
  with_hyper <- function(nugget, q) {
    f <- ref_fit_object(fit$X_train, fit$y_train, fit$theta, q, nugget, fit$w)
    f$scores <- fit$scores
    f
  }
  cases <- list(
    list(extra = list(eta = 0.1, q = 1.5), nugget = 0.1, q = 1.5),
    list(extra = list(q = 1.5), nugget = 0, q = 1.5),
    list(extra = list(nugget = 0.2, eta = 0.1, q = 1.5), nugget = 0.2, q = 1.5),
    list(extra = list(nugget = 0.05, noise = TRUE), nugget = 0.05, q = 1.5),
    list(extra = list(nugget = 0.05, noise = FALSE), nugget = 0.05, q = 2),
    list(extra = list(nugget = 0.05), nugget = 0.05, q = 3),
    list(extra = list(nugget = 0.05, q = 1.2, noise = FALSE), nugget = 0.05, q = 1.2)
  )
  for (cs in cases) {
    ref <- with_hyper(cs$nugget, cs$q)
    for (type in c(1, 4)) {
      expect_equal(predict_native(c(bare, cs$extra), pr$newdata, 0.2, type),
                   ref_predict(ref, pr$newdata, 0.2, type, 1.5), tolerance = 1e-8,
                   label = paste(names(cs$extra), cs$extra, collapse = ", "))
    }
  }
})

test_that("validation messages, in the order the checks run", {
  pr <- ref_problem(n = 6, p = 2)
  fit <- pr$fit
  nd <- pr$newdata
  set <- function(...) modifyList(fit, list(...))
  drop <- function(name) fit[names(fit) != name]
  cases <- list(
    list(alpha = 0, msg = "alpha must be in (0, 1)"),
    list(alpha = 1, msg = "alpha must be in (0, 1)"),
    list(alpha = NaN, msg = "alpha must be in (0, 1)"),
    list(alpha = NA_real_, msg = "alpha must be in (0, 1)"),
    # alpha is checked before the fit object or the type is looked at
    list(alpha = 0, type = 9, fit = list(), msg = "alpha must be in (0, 1)"),
    list(type = -1, msg = "interval_type must be 0 or an integer in 1:4"),
    list(type = 5, msg = "interval_type must be 0 or an integer in 1:4"),
    list(type = NA_integer_, msg = "interval_type must be 0 or an integer in 1:4"),
    list(type = 1, sq = Inf, msg = "score_quantile must be finite and nonnegative for interval type 1"),
    list(type = 1, sq = NaN, msg = "score_quantile must be finite and nonnegative for interval type 1"),
    list(type = 1, sq = -0.5, fit = list(), msg = "score_quantile must be finite and nonnegative for interval type 1"),
    list(fit = drop("p"), msg = "the fit object has no element 'p'"),
    list(fit = drop("X_train"), msg = "the fit object has no element 'X_train'"),
    list(fit = drop("y_train"), msg = "the fit object has no element 'y_train'"),
    list(fit = drop("w"), msg = "the fit object has no element 'w'"),
    list(fit = drop("theta"), msg = "the fit object has no element 'theta'"),
    list(fit = unname(fit), msg = "the fit object has no element 'p'"),
    list(type = 1, fit = drop("scores"), msg = "the fit object has no element 'scores'"),
    list(fit = set(p = 3L), nd = cbind(nd, 1), msg = "newdata must have the same number of columns as training data"),
    list(fit = set(p = 3L), msg = "fit$p does not match training data columns"),
    list(fit = set(p = 3L, q = -1), msg = "fit$p does not match training data columns"),
    list(fit = set(q = 0), msg = "fit$q must be finite and positive"),
    list(fit = set(q = NaN), msg = "fit$q must be finite and positive"),
    list(fit = set(q = Inf, theta = 0), msg = "fit$q must be finite and positive"),
    list(fit = set(theta = 0), msg = "theta scaling is not finite"),
    list(fit = set(theta = NaN), msg = "theta scaling is not finite"),
    list(fit = set(theta = 1e100, q = 1), msg = "theta scaling is not finite"),
    list(fit = set(X_train = fit$X_train[0, ]), msg = "fit$X_train must have at least one row"),
    list(fit = set(w = c(fit$w, 0)), msg = "fit$w must have one weight per training data column"),
    list(type = 2, fit = set(scores = 1:5), msg = "scores length mismatch in fit object"),
    # a negative theta passes the scaling test but not the kernel when R is rebuilt
    list(fit = set(theta = -1, q = 1, R = NULL), msg = "theta must be positive"),
    list(type = 1, fit = set(R = -fit$R), msg = "Cholesky failed"),
    list(fit = set(R = -fit$R, v = NULL), msg = "Cholesky failed")
  )
  for (cs in cases) {
    expect_error(
      tpx_predict_cpp(if (is.null(cs$fit)) fit else cs$fit,
                      if (is.null(cs$nd)) nd else cs$nd,
                      if (is.null(cs$alpha)) 0.2 else cs$alpha,
                      if (is.null(cs$type)) 0L else cs$type,
                      if (is.null(cs$sq)) 1 else cs$sq),
      cs$msg, fixed = TRUE, label = cs$msg)
  }
  # the quantile only matters for type 1; type 0 needs no scores
  for (type in c(0, 2, 3, 4)) expect_silent(predict_native(fit, nd, 0.2, type, NaN))
  expect_silent(predict_native(drop("scores"), nd, 0.2, 0))
  expect_silent(predict_native(fit, nd, 0.2, 1, 0))
})

test_that("the rank rule at its edges picks the right order statistics", {
  one <- function(n, alpha) {
    pr <- ref_problem(n = n, p = 2, m = 1)
    cand <- ref_candidates(pr$fit, pr$newdata)
    res <- predict_native(pr$fit, pr$newdata, alpha, 4)
    list(res = res, lo = sort(cand$lo), hi = sort(cand$hi))
  }
  cases <- list(
    list(n = 3, alpha = 0.5, low = 2, up = 2),
    list(n = 3, alpha = 0.74, low = 2, up = 2),
    list(n = 3, alpha = 0.75, low = 3, up = 1),  # 4 * 0.25 is exactly 1
    list(n = 9, alpha = 0.1, low = 2, up = 8),   # ceil(9) = 9, capped at n - 1
    list(n = 12, alpha = 1e-9, low = 2, up = 11),
    list(n = 12, alpha = 0.1, low = 2, up = 11), # ceil(11.7) = 12, capped
    list(n = 12, alpha = 0.3, low = 3, up = 10),
    list(n = 2, alpha = 0.5, low = 2, up = 1)
  )
  for (cs in cases) {
    r <- one(cs$n, cs$alpha)
    lab <- sprintf("n = %d, alpha = %g", cs$n, cs$alpha)
    expect_equal(r$res$lower[1], r$lo[cs$low], tolerance = 1e-8, label = lab)
    expect_equal(r$res$upper[1], r$hi[cs$up], tolerance = 1e-8, label = lab)
  }
})

test_that("a single training row predicts its response; intervals need two rows", {
  pr <- ref_problem(n = 4, p = 2, m = 2)
  f <- pr$fit
  single <- list(p = 2L, X_train = f$X_train[1, , drop = FALSE], y_train = f$y_train[1],
                 w = f$w, theta = f$theta, q = f$q, nugget = f$nugget, scores = 1)
  for (type in 1:4) {
    expect_error(predict_native(single, pr$newdata, 0.2, type),
                 "intervals need at least two training rows; the fit has one", fixed = TRUE)
  }
  # the model's mean with every other row's kernel weight at 0
  expect_identical(predict_native(single, pr$newdata, 0.2, 0)$mean,
                   matrix(rep(f$y_train[1], 2), 2, 1))
  expect_identical(predict_native(single, pr$newdata * 1e200, 0.2, 0)$mean,
                   matrix(rep(f$y_train[1], 2), 2, 1))
  # two rows work with every type
  two <- ref_problem(n = 2, p = 2, m = 2)
  for (type in 0:4) {
    expect_equal(predict_native(two$fit, two$newdata, 0.2, type),
                 ref_predict(two$fit, two$newdata, 0.2, type, 1.5), tolerance = 1e-8)
  }
})

test_that("zero-row and non-finite newdata", {
  pr <- ref_problem()
  empty <- pr$newdata[0, , drop = FALSE]
  expect_identical(predict_native(pr$fit, empty, type = 0)$mean, matrix(numeric(0), 0, 1))
  for (type in 1:4) {
    res <- predict_native(pr$fit, empty, type = type)
    expect_identical(dim(res$lower), c(0L, 1L))
    expect_identical(res$intervals, list())
  }
  # a non-finite row is refused by name; the front end treats such rows as missing
  for (bad in c(NaN, NA, Inf, -Inf)) {
    nd <- pr$newdata
    nd[2, 2] <- bad
    for (type in c(0, 4)) {
      expect_error(predict_native(pr$fit, nd, type = type),
                   "'newdata' must be finite: row 2 is not", fixed = TRUE)
    }
  }
})

test_that("argument conversion failures, and the next call still works", {
  pr <- ref_problem()
  fit <- pr$fit
  nd <- pr$newdata
  want <- predict_native(fit, nd, 0.2, 4)
  # the binding layer's own conversions refuse these; their texts are its own
  expect_error(tpx_predict_cpp(fit, as.vector(nd), 0.2, 0L, 1))
  expect_error(tpx_predict_cpp(fit, data.frame(nd), 0.2, 0L, 1))
  expect_error(tpx_predict_cpp(fit, nd, c(0.1, 0.2), 0L, 1))
  expect_error(tpx_predict_cpp(fit, nd, 0.2, 1:2, 1))
  expect_error(tpx_predict_cpp(fit, nd, 0.2, "a", 1))
  # fit objects that are not lists go through as.list
  df <- structure(fit, class = "data.frame", row.names = seq_len(nrow(fit$X_train)))
  expect_equal(predict_native(df, nd, 0.2, 4), want)
  expect_equal(predict_native(as.pairlist(fit), nd, 0.2, 4), want)
  expect_error(tpx_predict_cpp(NULL, nd, 0.2, 0L, 1), "the fit object has no element 'p'", fixed = TRUE)
  # malformed elements give errors, never a crash
  for (bad in list(list(X_train = list(1, 2)), list(y_train = list(1)), list(d = list(1)),
                   list(theta = "a"), list(p = NULL), list(w = NULL), list(R = 1:4),
                   list(X_train = as.vector(fit$X_train)), list(theta = c(1, 2)),
                   list(y_train = fit$y_train[-1]), list(y_train = fit$y_train[-1], v = NULL))) {
    expect_error(predict_native(modifyList(fit, bad), nd, 0.2, 4))
  }
  expect_error(predict_native(modifyList(fit, list(y_train = fit$y_train[-1], v = NULL)), nd, 0.2, 0))
  expect_identical(predict_native(fit, nd, 0.2, 4), want)
})

test_that("an as.list method that returns no list gives a clean error, not R's", {
  pr <- ref_problem()
  want <- predict_native(pr$fit, pr$newdata, 0.2, 4)
  # Conversion calls as.list in the global environment, so the methods go there.
  methods <- list(as.list.tpx_named_int = function(x, ...) c(p = 3L, X_train = 1L),
                  as.list.tpx_named_dbl = function(x, ...) unlist(lapply(pr$fit, `[`, 1)))
  predict_error <- function(cls) {
    list2env(methods, globalenv())
    on.exit(rm(list = names(methods), envir = globalenv()))
    tryCatch(tpx_predict_cpp(structure(1, class = cls), pr$newdata, 0.2, 0L, 1),
             error = identity)
  }
  for (cls in c("tpx_named_int", "tpx_named_dbl")) {
    # Read as a list, such a vector would make R raise its error from inside
    # the native call and skip the call's clean-up.
    err <- predict_error(cls)
    expect_s3_class(err, "C++Error")
    expect_identical(conditionMessage(err), "the fit object has no element 'p'")
  }
  expect_identical(predict_native(pr$fit, pr$newdata, 0.2, 4), want)
})

test_that("malformed calls and tampered fit objects give a clear error or a finite result", {
  pr <- ref_problem()
  fit <- pr$fit
  nd <- pr$newdata
  set <- function(...) modifyList(fit, list(...))
  cases <- list(
    "newdata a vector" = list(nd = as.vector(nd)), "newdata character" = list(nd = format(nd)),
    "newdata complex" = list(nd = nd + 0i), "newdata far away" = list(nd = nd + 1e6),
    "a single training row" = list(fit = set(X_train = fit$X_train[1, , drop = FALSE],
                                             y_train = fit$y_train[1], scores = 1)),
"newdata NA" = list(nd = replace(nd, 1, NA)),
    "alpha character" = list(alpha = "0.1"), "alpha of length 2" = list(alpha = c(0.1, 0.2)),
    "type 3.99" = list(type = 3.99), "type 1e10" = list(type = 1e10), "type NaN" = list(type = NaN),
    "type character" = list(type = "1"), "type TRUE" = list(type = TRUE),
    "quantile huge" = list(type = 1, sq = 1e308), "quantile empty" = list(sq = numeric(0)),
    "fit NULL" = list(fit = NULL), "fit a number" = list(fit = 1),
    "w negative" = list(fit = set(w = -fit$w)), "w not summing to 1" = list(fit = set(w = 2 * fit$w)),
    "w NaN" = list(fit = set(w = replace(fit$w, 1, NaN))),
    "nugget NaN" = list(fit = set(nugget = NaN)), "nugget negative" = list(fit = set(nugget = -1)),
    "nugget Inf" = list(fit = set(nugget = Inf)), "theta Inf" = list(fit = set(theta = Inf)),
    "theta character" = list(fit = set(theta = "1")), "p 2.5" = list(fit = set(p = 2.5)),
    "p NA" = list(fit = set(p = NA_integer_)), "noise NA, no q" = list(fit = set(q = NULL, noise = NA)),
    "scores negative" = list(fit = set(scores = -fit$scores)),
    "scores NaN" = list(fit = set(scores = replace(fit$scores, 1, NaN))),
    "X_train NaN" = list(fit = set(X_train = replace(fit$X_train, 1, NaN))),
    "y_train Inf" = list(fit = set(y_train = replace(fit$y_train, 1, Inf))),
    "X_train character" = list(fit = set(X_train = format(fit$X_train))),
    "y_train too short" = list(fit = set(y_train = fit$y_train[-1], v = NULL))
  )
  for (what in names(cases)) {
    cs <- cases[[what]]
    for (type in c(0, 1, 4)) {
      args <- list(if ("fit" %in% names(cs)) cs$fit else fit, if (is.null(cs$nd)) nd else cs$nd,
                   if (is.null(cs$alpha)) 0.2 else cs$alpha, if (is.null(cs$type)) type else cs$type,
                   if (is.null(cs$sq)) 1 else cs$sq)
      expect_clear_or_finite(function() do.call(tpx_predict_cpp, args), paste(what, type))
    }
  }
  expect_error(predict_native(set(w = -fit$w), nd, 0.2, 0),
               "'fit$w' must be nonnegative weights summing to 1", fixed = TRUE)
  expect_error(predict_native(set(q = NULL, noise = NA), nd, 0.2, 0),
               "'fit$noise' must be TRUE or FALSE", fixed = TRUE)
  expect_error(predict_native(set(nugget = NaN), nd, 0.2, 0),
               "'fit$nugget' must be finite and nonnegative", fixed = TRUE)
  expect_error(tpx_predict_cpp(fit, nd, 0.2, 3.99, 1),
               "interval_type must be 0 or an integer in 1:4", fixed = TRUE)
})

test_that("inputs far from the origin keep their distances; a far point keeps a finite mean", {
  # Offset data: the expanded |a|^2 + |b|^2 - 2ab form loses every digit here.
  pr <- ref_problem(n = 12, p = 2, m = 3)
  shift <- 1e8
  fit <- ref_fit_object(pr$fit$X_train + shift, pr$fit$y_train, pr$fit$theta, pr$fit$q,
                        pr$fit$nugget, pr$fit$w)
  for (type in 0:4) {
    expect_equal(predict_native(fit, pr$newdata + shift, 0.2, type),
                 ref_predict(fit, pr$newdata + shift, 0.2, type, 1.5), tolerance = 1e-6,
                 label = paste("offset, type", type))
  }
  # Every kernel value of the farthest point underflows; its mean is the
  # limit the nearer one already shows.
  near <- predict_native(pr$fit, matrix(c(1e40, 2e40), 1), type = 0)$mean
  far <- predict_native(pr$fit, matrix(c(1e110, 2e110), 1), type = 0)$mean
  expect_true(is.finite(far))
  expect_equal(far, near, tolerance = 1e-10)
  # Where the squared distances themselves overflow the limit holds too: all
  # kernel ratios 1, so sum(v) / sum(d).
  limit <- sum(pr$fit$v) / sum(pr$fit$d)
  big <- .Machine$double.xmax
  beyond <- rbind(c(1e160, 2e160), c(-big, big), c(big, 0), c(1e200, -3))
  expect_equal(predict_native(pr$fit, beyond, type = 0)$mean, matrix(limit, 4, 1),
               tolerance = 1e-12)
  expect_equal(far[1], limit, tolerance = 1e-10)
  # with every kernel value underflowed the standard deviation is unbounded
  for (type in 1:4) {
    res <- predict_native(pr$fit, beyond, 0.2, type)
    expect_equal(res$mean, matrix(limit, 4, 1), tolerance = 1e-12)
    expect_identical(c(res$lower, res$upper), rep(c(-Inf, Inf), each = 4))
  }
  expect_equal(near[1], ref_predict(pr$fit, matrix(c(1e40, 2e40), 1), 0.2, 0)$mean[1],
               tolerance = 1e-8)
})

test_that("all points in one call equal the same points one at a time", {
  pr <- ref_problem(n = 20, p = 3, m = 9)
  for (type in c(1, 4)) {
    all <- predict_native(pr$fit, pr$newdata, 0.2, type)
    for (i in c(1, 5, 9)) {
      one <- predict_native(pr$fit, pr$newdata[i, , drop = FALSE], 0.2, type)
      expect_equal(one$mean[1], all$mean[i], tolerance = 1e-14)
      expect_equal(one$intervals[[1]], all$intervals[[i]], tolerance = 1e-12)
    }
  }
})
