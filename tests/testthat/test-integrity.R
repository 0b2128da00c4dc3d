test_that("every fit tpx() returns predicts, whatever the shape of its data", {
  # few distinct rows (one block holding all of them, a blend of 3 kept),
  # two blocks under a blend of 3, interleaved parts of few rows, noise-free
  # rows, and the smallest data a fit takes
  set.seed(5)
  few <- matrix(rnorm(90), 30)[rep(1:30, 20), ]
  forty <- matrix(rnorm(80), 40)[rep(1:40, 10), ]
  wide <- matrix(runif(300), 150)
  tiny <- matrix(c(0.1, 0.5, 0.9, 0.3, 0.7), ncol = 1)
  shapes <- list(
    few_rows_one_block = list(X = few, control = tpx_control(model = "local", block_size = 100,
                                                             subsample = 200)),
    two_blocks_blend_3 = list(X = forty, control = tpx_control(model = "local", block_size = 100,
                                                               subsample = 200)),
    parts_of_few_rows = list(X = few, control = tpx_control(model = "local", block_size = 12,
                                                            interleave = 2, blend = 5)),
    noise_free_small_blocks = list(X = wide, noise = "free",
                                   control = tpx_control(model = "local", block_size = 10)),
    tiny_local = list(X = tiny, control = tpx_control(model = "local")),
    tiny_exact = list(X = tiny, control = tpx_control())
  )
  for (name in names(shapes)) {
    s <- shapes[[name]]
    y <- sin(rowSums(s$X)) + 0.1 * cos(7 * seq_len(nrow(s$X)))
    fit <- suppressWarnings(tpx(s$X, y, noise = is.null(s$noise), control = s$control))
    new <- s$X[1:2, , drop = FALSE] + 0.01
    expect_true(all(is.finite(predict(fit, new))), info = name)
    for (interval in c("prediction", "band", "jackknife", "hull", "union")) {
      p <- suppressWarnings(predict(fit, new, interval = interval, level = 0.8, se.fit = TRUE))
      expect_identical(dim(p$fit), c(2L, 3L), info = paste(name, interval))
      expect_true(all(is.finite(p$fit[, "fit"])), info = paste(name, interval))
    }
    expect_true(all(is.finite(suppressWarnings(
      predict(fit, new, interval = "band", level = 0.8, scores = "adaptive"))[, "fit"])),
      info = name)
    expect_output(print(fit), "TPX", info = name)
  }
})

test_that("a fit edited after tpx() is refused before any number, naming what changed", {
  fx <- local_formula_fits()
  nd <- tpx_data(95)[91:93, ]
  edits <- list(
    w = function(f) { f$w <- rev(f$w); f },
    scaling = function(f) { f$scaling$center[1] <- f$scaling$center[1] + 0.1; f },
    X_train = function(f) { f$X_train[1, 1] <- f$X_train[1, 1] + 0.1; f },
    y_train = function(f) { f$y_train[2] <- f$y_train[2] + 1; f },
    local_scale = function(f) { f$local_scale$bandwidth <- 2 * f$local_scale$bandwidth; f },
    local_scale = function(f) { f$local_scale$scores <- rev(f$local_scale$scores); f },
    scores = function(f) { f$scores <- f$scores[rev(seq_along(f$scores)), , drop = FALSE]; f },
    xlevels = function(f) { f$xlevels$g <- rev(f$xlevels$g); f },
    integrity = function(f) { f$integrity <- NULL; f },
    integrity = function(f) { f$integrity$layout <- 1L; f }
  )
  for (kind in c("exact", "local")) {
    fit <- fx[[kind]]
    kinds <- c(edits, if (kind == "local") list(
      blocks = function(f) { f$blocks$digest <- NULL; f },
      blocks = function(f) { f$blocks$blend <- 2L; f },
      blocks = function(f) { f$blocks$centres[1, ] <- f$blocks$centres[2, ]; f },
      blocks = function(f) { f$blocks$v[[1]] <- -f$blocks$v[[1]]; f },
      class = function(f) { class(f) <- "tpx"; f }
    ) else list(
      d = function(f) { f$d[1] <- 2 * f$d[1]; f },
      v = function(f) { f$v[3] <- -f$v[3]; f },
      class = function(f) { class(f) <- c("tpx_local", "tpx"); f }
    ))
    for (k in seq_along(kinds)) {
      element <- names(kinds)[k]
      bad <- kinds[[k]](fit)
      info <- paste(kind, element, k)
      for (call in list(function(f) predict(f, nd), function(f) predict(f, nd, interval = "band"),
                        function(f) fitted(f), function(f) capture.output(print(f)))) {
        err <- tryCatch(call(bad), error = identity)
        expect_s3_class(err, "error")
        expect_match(conditionMessage(err), sprintf("'%s'|element '%s'|%s", element, element,
                                                    "blocks"), info = info)
        expect_match(conditionMessage(err), "Refit the model", info = info)
      }
    }
  }
  # the kernel matrix is read for intervals alone: there its every entry counts
  fit <- fx$exact
  bad <- fit
  bad$R[1, 2] <- bad$R[2, 1] <- bad$R[1, 2] * 1.5
  expect_identical(predict(bad, nd), predict(fit, nd))
  for (interval in c("band", "prediction")) {
    expect_error(predict(bad, nd, interval = interval), "element 'R' no longer matches")
  }
  expect_error(predict(bad, nd, se.fit = TRUE), "element 'R' no longer matches")
  # the specified native routine keeps its behaviour: it predicts from what
  # it is given
  native <- unclass(fit)[TPX:::native_elements()]
  native$w <- rev(native$w)
  expect_true(all(is.finite(TPX:::tpx_predict_cpp(native, fit$X_train[1:2, ], 0.1, 0L, 1)$mean)))
})

test_that("a fit read back from a file predicts as before; one from before the digest by the old rule", {
  fx <- local_formula_fits()
  nd <- tpx_data(95)[91:93, ]
  for (kind in c("exact", "local")) {
    fit <- fx[[kind]]
    rds <- tempfile(fileext = ".rds")
    saveRDS(fit, rds)
    back <- readRDS(rds)
    unlink(rds)
    expect_identical(predict(back, nd, interval = "band", se.fit = TRUE),
                     predict(fit, nd, interval = "band", se.fit = TRUE), info = kind)
    # made before the digest: no seal, no layout in the settings
    old <- fit
    old$integrity <- NULL
    old$settings$layout <- NULL
    expect_identical(predict(old, nd, interval = "band"), predict(fit, nd, interval = "band"),
                     info = kind)
  }
  # an old local fit is still checked by its blocks' digest, which every one
  # carries
  old <- fx$local
  old$integrity <- NULL
  old$settings$layout <- NULL
  moved <- old
  moved$blocks$centres[1, ] <- moved$blocks$centres[2, ]
  expect_error(predict(moved, nd), "blocks or scores no longer match")
  lost <- old
  lost$blocks$digest <- NULL
  expect_error(predict(lost, nd), "'blocks' has lost its digest")
})
