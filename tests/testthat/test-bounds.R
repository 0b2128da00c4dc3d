test_that("means stay within the training responses where the data give no support", {
  # q as the fixture had before the default counted g's columns once: the
  # far row's support then vanishes (heavier tails at q = 1.5 keep 0.01)
  fit <- tpx(y ~ x1 + g + x2, data = tpx_data(), q = 2.5)
  new <- bounds_rows()
  y <- as.numeric(fit$y_train)
  raw <- withr::with_options(list(tpx.bounds = "none"), predict(fit, new))
  expect_warning(bounded <- predict(fit, new), "1 row\\(s\\) of 'newdata' lie beyond")
  P <- tpx_scaled_design(fit, new)
  ref <- ref_bounded_mean(fit, P, unname(raw))
  # the row outside x1's range alone is near enough to keep its support
  cases <- data.frame(row = c("far", "outside", "normal"), supported = c(FALSE, TRUE, TRUE))
  for (k in seq_len(nrow(cases))) {
    r <- cases$row[k]
    i <- match(r, rownames(new))
    expect_identical(ref$lambda[[i]] == 1, cases$supported[k], info = r)
    expect_equal(unname(bounded[i]), ref$mean[i], tolerance = 1e-10, info = r)
    # only rows without support are moved, and then into the responses' range
    expect_identical(i %in% attr(bounded, "bounded")$mean, !cases$supported[k], info = r)
    if (cases$supported[k]) {
      expect_identical(bounded[[i]], raw[[i]], info = r)
    } else {
      expect_true(bounded[[i]] >= min(y) && bounded[[i]] <= max(y), info = r)
    }
  }
  # the far row has left the responses' range unbounded, and now sits at its
  # neighbours' responses
  expect_true(raw[["far"]] < min(y) || raw[["far"]] > max(y) ||
                abs(bounded[["far"]] - raw[["far"]]) > 0)
  expect_lt(ref$lambda[1], 1e-3)
  # rows whose distances overflow: the neighbours weigh alike
  huge <- tpx_data(33)[31:33, ]
  huge$x1 <- huge$x1 * 1e160
  huge$x2[2] <- .Machine$double.xmax
  m <- suppressWarnings(predict(fit, huge))
  expect_true(all(m >= min(y) & m <= max(y)))
})

test_that("no interval is wider than the one that ignores the inputs, for each kind", {
  fit <- tpx_fixture()
  new <- bounds_rows()
  y <- as.numeric(fit$y_train)
  for (kind in c("band", "prediction", "union")) {
    raw <- withr::with_options(list(tpx.bounds = "none"),
                               suppressWarnings(predict(fit, new, interval = kind, level = 0.9,
                                                        se.fit = TRUE)))
    out <- suppressWarnings(predict(fit, new, interval = kind, level = 0.9, se.fit = TRUE))
    h0 <- ref_free_half_width(y, 0.9)
    width <- out$fit[, "upr"] - out$fit[, "lwr"]
    expect_true(all(width <= 2 * h0 * (1 + 1e-12)), info = kind)
    expect_true(all(out$se.fit <= sd(y)), info = kind)
    # the far row, with no support left, gets the inputs-free half-width
    # about its moved mean; the normal row is untouched
    expect_equal(unname(out$fit["far", c("lwr", "upr")]),
                 out$fit[["far", "fit"]] + c(-h0, h0), tolerance = 1e-6, info = kind)
    expect_identical(out$fit["normal", ], raw$fit["normal", ], info = kind)
    expect_identical(out$se.fit[["normal"]], raw$se.fit[["normal"]], info = kind)
    expect_true(1L %in% unlist(attr(out$fit, "bounded")), info = kind)
    if (kind == "union") {
      expect_equal(unname(attr(out$fit, "intervals")$far[1, ]),
                   unname(out$fit["far", c("lwr", "upr")]), info = kind)
    }
  }
})

test_that("a capped interval is counted in the warning and the attribute", {
  fit <- tpx_fixture()
  new <- bounds_rows()
  # results made by hand at rows with support: a mean far beyond the
  # responses' range has none left; a wide interval is capped
  X <- tpx_scaled_design(fit, new)[2:3, ]
  y <- as.numeric(fit$y_train)
  made <- cbind(fit = c(100, 0), lwr = c(99, -1e6), upr = c(101, 1e6))
  rownames(made) <- rownames(X)
  h0 <- ref_free_half_width(y, 0.9)
  expect_warning(out <- TPX:::bound_prediction(fit, X, made, NULL, 0.9),
                 "1 row\\(s\\) of 'newdata'.*2 row\\(s\\) had their interval")
  # the first row's mean moved and its interval with it, the second's capped
  expect_identical(attr(out, "bounded"), list(mean = 1L, spread = 1:2))
  near <- ref_bounded_mean(fit, X, made[, "fit"])$mean[1]
  expect_equal(unname(out[1, ]), near + c(0, -h0, h0))
  expect_equal(unname(out[2, ]), c(0, -h0, h0))
  expect_silent(withr::with_options(list(tpx.bounds = "none"),
                                    TPX:::bound_prediction(fit, X, made, NULL, 0.9)))
  expect_error(withr::with_options(list(tpx.bounds = "cap"), predict(fit, new)), "tpx.bounds")
})

test_that("a row's support is the same alone, in a batch and read from a local fit's record", {
  # a few rows are compared with every training row, a batch goes through a
  # k-d tree: the same distances either way, tied training rows included
  d <- local_data()
  w <- c(0.7, 1.9)
  P <- rbind(d$X[c(1, 2, 40), ], d$X[1:37, ] + 0.013)
  alone <- TPX:::tpx_nearest_dist2_cpp(d$X, w, P[1:3, ])
  batch <- TPX:::tpx_nearest_dist2_cpp(d$X, w, P)
  expect_identical(alone, batch[1:3])
  expect_identical(alone, c(0, 0, 0))
  expect_equal(batch, apply(ref_dist2(P, d$X, w), 1, min), tolerance = 1e-12)
  # a local fit keeps the reference distance; one read back without it (as
  # saved before) gets the same bounds
  fit <- local_fit_small()
  expect_identical(fit$blocks$support,
                   TPX:::support_reference(fit$X_train, as.numeric(fit$w)))
  old <- unsealed(fit)
  old$blocks$support <- NULL
  far <- rbind(fit$X_train[1:3, ], c(9, -9))
  expect_identical(suppressWarnings(predict(old, far, interval = "band")),
                   suppressWarnings(predict(fit, far, interval = "band")))
})

test_that("each rule lists exactly the rows whose numbers it changed, and its warning says how", {
  fit <- tpx_fixture()
  # rows beyond the data at several distances, and rows inside it
  beyond <- bounds_rows()[c(1, 1, 1), ]
  beyond$x1 <- c(2.5, 4, 8)
  rownames(beyond) <- c("b1", "b2", "b3")
  new <- rbind(bounds_rows(), beyond, tpx_data(40)[36:40, names(bounds_rows())])
  says <- c(shrink = "moved toward their nearest rows' responses",
            clamp = "set to the nearer end of that range")
  for (rule in names(says)) {
    for (interval in c("none", "band", "union")) {
      args <- list(fit, new, interval = interval, level = 0.9, se.fit = TRUE)
      raw <- withr::with_options(list(tpx.bounds = "none"), suppressWarnings(do.call(predict, args)))
      w <- NULL
      out <- withr::with_options(list(tpx.bounds = rule), withCallingHandlers(
        do.call(predict, args),
        warning = function(cnd) {
          w <<- c(w, conditionMessage(cnd))
          invokeRestart("muffleWarning")
        }))
      info <- paste(rule, interval)
      m <- function(p) if (is.matrix(p$fit)) p$fit[, "fit"] else p$fit
      half <- function(p) {
        if (!is.matrix(p$fit)) return(cbind(p$se.fit))
        cbind(p$fit[, "fit"] - p$fit[, "lwr"], p$fit[, "upr"] - p$fit[, "fit"], p$se.fit)
      }
      changed_mean <- unname(which(m(out) != m(raw)))
      changed_spread <- unname(which(rowSums(half(out) != half(raw), na.rm = TRUE) > 0))
      bounded <- attr(out$fit, "bounded")
      if (is.null(bounded)) bounded <- list(mean = integer(0), spread = integer(0))
      expect_identical(bounded$mean, changed_mean, info = info)
      expect_identical(bounded$spread, changed_spread, info = info)
      if (length(changed_mean)) {
        expect_match(w, says[[rule]], fixed = TRUE, info = info)
        expect_no_match(w, says[[setdiff(names(says), rule)]], fixed = TRUE, info = info)
        expect_match(w, sprintf("%d row(s) of 'newdata'", length(changed_mean)), fixed = TRUE,
                     info = info)
      }
      if (length(changed_spread)) {
        expect_match(w, sprintf("%d row(s) had their interval (or se.fit) moved",
                                length(changed_spread)), fixed = TRUE, info = info)
      }
    }
  }
})
