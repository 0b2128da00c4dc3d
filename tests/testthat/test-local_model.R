test_that("a local fit is a class of its own whose every method works as on an exact fit", {
  fx <- local_formula_fits()
  df <- fx$data
  nd <- tpx_data(95)[91:95, ]
  mat <- local_fit_small()
  fits <- list(exact = fx$exact, local = fx$local, local_matrix = mat,
               exact_matrix = tpx(mat$X_train, as.numeric(mat$y_train), scale = FALSE))
  for (kind in names(fits)) {
    # no two elements share a name (the model frame was shadowed by a marker)
    expect_identical(anyDuplicated(names(fits[[kind]])), 0L, info = kind)
  }
  fit <- fx$local
  expect_s3_class(fit, c("tpx_local", "tpx"), exact = TRUE)
  expect_output(print(fit), "Model: local.*\nIntervals: the band")
  expect_output(print(summary(fit)), "Model: local")
  expect_identical(names(coef(fit)), names(coef(fx$exact)))
  n <- nrow(df)
  for (type in c("in_sample", "loo")) {
    f <- fitted(fit, type = type)
    r <- residuals(fit, type = type)
    expect_length(f, n)
    expect_equal(unname(f + r), df$y, info = type)
  }
  expect_equal(unname(fitted(fit, type = "loo")), as.numeric(fit$LOO_pred))
  expect_equal(unname(fitted(fit)), unname(predict(fit, df)))
  # augment without data uses the model frame, which the marker used to shadow
  a <- broom::augment(fit)
  expect_identical(nrow(a), n)
  expect_equal(a$.fitted, unname(fitted(fit)))
  expect_equal(broom::augment(fit, data = df)$.resid, unname(residuals(fit)))
  an <- broom::augment(fit, newdata = nd, interval = "prediction")
  expect_true(all(an$.lower < an$.fitted & an$.fitted < an$.upper))
  expect_identical(nrow(broom::tidy(fit)), nrow(broom::tidy(fx$exact)))
  expect_identical(names(broom::glance(fit)), names(broom::glance(fx$exact)))
  expect_identical(dim(model.matrix(fit)), dim(model.matrix(fx$exact)))
  expect_true(is.finite(sigma(fit)) && nobs(fit) == n)
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  plot(fit)
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
  unlink(file)
  up <- update(fit, . ~ . - x2)
  expect_s3_class(up, "tpx_local")
  expect_identical(up$input_names, setdiff(fit$input_names, "x2"))
  rds <- tempfile(fileext = ".rds")
  saveRDS(fit, rds)
  back <- readRDS(rds)
  unlink(rds)
  # sds from the parts' nearest rows need no factor: read back, the same bits
  expect_output(print(fit), "from the 32 rows of its part nearest it")
  expect_identical(predict(back, nd, interval = "band", se.fit = TRUE),
                   predict(fit, nd, interval = "band", se.fit = TRUE))
  # with the parts' whole factors (the layout of fits made before), the
  # factors kept in this session and the blocks solved again give the same bits
  whole <- withr::with_options(list(tpx.local_sd_rows = 0), update(fit))
  saveRDS(whole, rds)
  back <- readRDS(rds)
  unlink(rds)
  expect_output(print(whole), "Factors kept for intervals")
  expect_output(print(back), "Factors not in this session")
  expect_identical(predict(back, nd, interval = "band", se.fit = TRUE),
                   predict(whole, nd, interval = "band", se.fit = TRUE))
  none <- withr::with_options(list(tpx.local_sd_rows = 0), update(
    fit, control = tpx_control(model = "local", block_size = 24, interleave = 1, factor_memory = 0)))
  expect_output(print(none), "Factors not kept \\(.* above the budget of 0 GiB\\)")
  expect_identical(predict(none, nd, interval = "band", se.fit = TRUE),
                   predict(whole, nd, interval = "band", se.fit = TRUE))
  # means alone come from the solves the fit kept, the same bits as solving again
  expect_identical(predict(fit, nd), p_band <- predict(fit, nd, interval = "band")[, "fit"])
  expect_identical(predict(mat, mat$X_train[1:9, ]),
                   predict(mat, mat$X_train[1:9, ], se.fit = TRUE)$fit)
  # "prediction" is the band for a local fit; se.fit the blended sd on the
  # response's scale
  p <- predict(fit, nd, interval = "prediction", level = 0.8, se.fit = TRUE)
  expect_identical(p$fit, predict(fit, nd, interval = "band", level = 0.8))
  expect_equal(unname(p$fit[, "upr"] - p$fit[, "fit"]) / unname(p$se.fit),
               rep(TPX:::band_multiplier(fit$scores, 0.8) / TPX:::score_scale(fit$scores), 5))
})

test_that("jackknife+ intervals of a local fit are those of its blocks' leave-out models", {
  # one part and two interleaved parts, each blend of the blocks' sds; tied
  # training rows; new points on a training row, on a tied pair, between
  # rows and beyond them
  nd <- function(fit) {
    X <- fit$X_train
    rbind(X[3, ], X[1, ], (X[10, ] + X[40, ]) / 2, X[20, ] + c(0.3, -0.2))
  }
  # sds from the parts' whole factors and from their 5 nearest rows
  cases <- rbind(expand.grid(interleave = 1:2, sd_blend = c("weighted", "precision"),
                             sd_rows = 0, stringsAsFactors = FALSE),
                 data.frame(interleave = 1:2, sd_blend = c("precision", "weighted"), sd_rows = 5))
  for (r in seq_len(nrow(cases))) {
    interleave <- cases$interleave[r]
    fit <- withr::with_options(
      list(tpx.local_sd = cases$sd_blend[r], tpx.local_sd_rows = cases$sd_rows[r]),
      local_fit_small(block_size = if (interleave == 1L) 30 else 16, interleave = interleave))
    expect_identical(fit$blocks$sd_blend, cases$sd_blend[r])
    expect_identical(fit$blocks$parts, as.integer(interleave))
    P <- nd(fit)
    p <- predict(fit, P, interval = "jackknife", level = 0.8)
    ref <- t(vapply(seq_len(nrow(P)), function(i) {
      ref_local_jackknife(fit, P[i, , drop = FALSE], 0.8)
    }, numeric(2)))
    expect_equal(unname(p[, c("lwr", "upr")]), unname(ref), tolerance = 1e-8,
                 info = sprintf("%d part(s), %s, %d sd rows", interleave, cases$sd_blend[r],
                                cases$sd_rows[r]))
    expect_identical(p[, "fit"], predict(fit, P))
    # the candidates are nested: hull and union are the jackknife interval
    # where it is not empty
    expect_identical(predict(fit, P, interval = "hull", level = 0.8), p)
    u <- predict(fit, P, interval = "union", level = 0.8)
    expect_identical(unname(t(vapply(attr(u, "intervals"), c, numeric(2)))),
                     unname(p[, c("lwr", "upr")]))
  }
  # chunks and threads give the same numbers
  withr::local_options(tpx.threads = 2L)
  expect_identical(predict(fit, P, interval = "jackknife", level = 0.8, chunk_size = 3), p)
})

test_that("a local fit refuses adaptive scores with the jackknife types, and checks chunk_size", {
  fit <- local_fit_small()
  nd <- fit$X_train[1:4, ]
  for (type in c("jackknife", "hull", "union")) {
    expect_error(predict(fit, nd, interval = type, scores = "adaptive"),
                 sprintf("scores = \"adaptive\" gives the band for a local fit, not interval = \"%s\"",
                         type), fixed = TRUE)
  }
  for (bad in list(0, -1, 1.5, NA, "2", 1:2)) {
    expect_error(predict(fit, nd, chunk_size = bad), "'chunk_size' must be NULL or a positive",
                 info = deparse(bad))
  }
  # chunks give the same numbers
  expect_identical(predict(fit, nd, interval = "band", chunk_size = 3),
                   predict(fit, nd, interval = "band"))
})

test_that("far rows get the limit mean and NA intervals with a warning, as from an exact fit", {
  # the model's own limit, before the bounds move unsupported means
  withr::local_options(tpx.bounds = "none")
  fit <- local_fit_small()
  far <- rbind(c(1e300, 1e300), c(-1e300, 2), c(1e200, -1e200), fit$X_train[1, ])
  colnames(far) <- colnames(fit$X_train)
  expect_warning(p <- predict(fit, far, interval = "band", se.fit = TRUE),
                 "3 row\\(s\\) of 'newdata' lie so far")
  expect_true(all(is.finite(p$fit[, "fit"])))
  expect_true(all(is.na(p$fit[1:3, c("lwr", "upr")])) && all(is.na(p$se.fit[1:3])))
  expect_true(all(is.finite(p$fit[4, ])))
  # far out every row of a part has nearly the same weight: the mean at
  # 1e300 is the limit the means approach along the same direction
  along <- predict(fit, matrix(c(1e12, 1e14, 1e12, 1e14), 2L, dimnames = list(NULL, c("a", "b"))))
  expect_equal(unname(p$fit[1, "fit"]), unname(along[2]), tolerance = 1e-6)
  expect_equal(unname(along[1]), unname(along[2]), tolerance = 1e-6)
  # the means alone raise no warning
  expect_silent(predict(fit, far))
})

test_that("a hand-edited layout or scores are refused in the user's terms", {
  fit <- local_fit_small()
  nd <- fit$X_train[1:3, ]
  l <- fit$blocks
  B <- length(l$members)
  cases <- list(
    list(function(x) { x$blocks$centres <- x$blocks$centres[B:1, ]; x }, "no longer match"),
    list(function(x) { x$blocks$centres[1, 1] <- NaN; x }, "finite"),
    list(function(x) { x$blocks$members[1:2] <- x$blocks$members[2:1]; x }, "no longer match"),
    list(function(x) { x$blocks$members <- x$blocks$members[-1]; x }, "matrix of block centres"),
    list(function(x) { x$blocks$members[[1]][1] <- 1e6; x }, "increasing numbers from 1 to"),
    list(function(x) { x$blocks$members[[1]] <- rev(x$blocks$members[[1]]); x }, "increasing"),
    list(function(x) { x$blocks$members <- "a"; x }, "the local model's list of blocks"),
    list(function(x) { x$blocks$parts <- 2L; x }, "no longer match"),
    list(function(x) { x$blocks$parts <- 0; x }, "1 to 64 parts"),
    list(function(x) { x$blocks$blend <- 2L; x }, "no longer match"),
    list(function(x) { x$blocks$blend <- 1.5; x }, "must blend 1 or more blocks"),
    list(function(x) { x$blocks$size <- NULL; x }, "size and core"),
    list(function(x) { x$blocks <- NULL; x }, "list of blocks"),
    list(function(x) { x$scores <- x$scores * Inf; x }, "no longer match"),
    list(function(x) { x$scores <- x$scores * 0; x }, "no longer match"),
    list(function(x) { x$blocks$v[[1]] <- 2 * x$blocks$v[[1]]; x }, "no longer match"),
    list(function(x) { x$blocks$d[[2]][1] <- NaN; x }, "kept v and d"),
    list(function(x) { x$blocks$dealt[1] <- 5L; x }, "kept v and d"),
    list(function(x) { x$blocks$sd_blend <- "weighted"; x }, "no longer match"),
    list(function(x) { x$blocks$sd_blend <- "max"; x }, "the blend of the blocks' sds"),
    list(function(x) { x$blocks$sd_near <- x$blocks$sd_near + 1L; x }, "no longer match"),
    list(function(x) { x$blocks$sd_near <- NULL; x }, "no longer match"),
    list(function(x) { x$blocks$sd_near <- 0; x }, "nearest rows that give a point's sd")
  )
  for (k in seq_along(cases)) {
    bad <- cases[[k]][[1]](fit)
    for (call in list(function(f) predict(f, nd, interval = "band"), function(f) print(f))) {
      expect_error(capture.output(call(bad)), cases[[k]][[2]], fixed = TRUE, info = k)
    }
  }
  expect_error(predict(cases[[1]][[1]](fit), nd), "was the fit changed after tpx()", fixed = TRUE)
})

test_that("a local fit saved before it had a class of its own still predicts and prints", {
  fit <- local_fit_small()
  old <- unclass(fit)
  # such fits had no digest, neither the blocks' nor the fit's
  old$blocks$digest <- old$integrity <- old$settings$layout <- NULL
  pos <- match("blocks", names(old))
  old <- structure(c(old[seq_len(pos - 1L)], list(model = "local"), old[pos:length(old)]),
                   class = "tpx")
  nd <- fit$X_train[1:3, ]
  expect_identical(predict(old, nd, interval = "band"), predict(fit, nd, interval = "band"))
  expect_output(print(old), "Model: local")
  expect_output(print(summary(old)), "Model: local")
})

test_that("a block that fell back predicts from what it kept at its own hyperparameters", {
  d <- local_data()
  X <- rbind(d$X, c(40, 40))
  y <- c(d$y, 1)
  rows <- list(seq_len(nrow(X)))
  P <- rbind(X[c(3, 157), ] + 0.01, c(39, 39))
  solve <- function(points, keep = NULL) {
    TPX:::tpx_local_blocks_cpp(X, y, c(0.5, 0.5), 0.3, 1e-6, 20, rows,
                               if (is.null(points)) rows else list(1:3), points, 1L, 1L, NULL,
                               keep)
  }
  kept <- solve(NULL, 1L)
  expect_true(kept$fallback && kept$theta != 0.3)
  again <- solve(P)
  from_kept <- TPX:::tpx_local_kept_cpp(X, c(0.5, 0.5), 0.3, 1e-6, 20, rows, kept$v, kept$d,
                                        kept$dealt, 1L, list(1:3), P, 1L, 1L, NULL, TRUE,
                                        kept$theta, kept$nugget)
  expect_identical(from_kept$mu, again$mu)
  expect_identical(from_kept$sd, again$sd)
})
