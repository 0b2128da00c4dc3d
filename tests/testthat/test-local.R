test_that("a block's leave-out values and predictions match deleting rows and solving again", {
  d <- local_data(60, tied = 5)
  theta <- 0.7
  q <- 1.5
  nugget <- 0.02
  w <- c(0.6, 0.4)
  rows <- seq_len(nrow(d$X))
  res <- TPX:::tpx_local_blocks_cpp(d$X, d$y, w, theta, nugget, q, list(rows), list(rows),
                                    NULL, 1L, 1L, NULL)
  ref <- ref_group_loo(d$X, d$y, theta, q, nugget, w)
  expect_equal(res$mu[[1]], ref$LOO_pred, tolerance = 1e-8)
  expect_equal(res$sd[[1]], ref$sd, tolerance = 1e-8)
  # new points, one far out, from a block of part of the rows
  P <- rbind(c(0.1, -0.2), c(0.5, 0.5), c(40, -30))
  part <- seq(2L, 60L, by = 2L)
  res <- TPX:::tpx_local_blocks_cpp(d$X, d$y, w, theta, nugget, q, list(part), list(1:3), P,
                                    1L, 1L, NULL)
  ref <- ref_predict_at(d$X[part, ], d$y[part], P, theta, q, nugget, w)
  expect_equal(res$mu[[1]], ref$mean, tolerance = 1e-8)
  expect_equal(res$sd[[1]], ref$sd, tolerance = 1e-8)
})

test_that("a block's standard deviations at new points hold at condition numbers 1e8 to 1e12", {
  # Noise-free blocks: a new point's variance is a difference of two numbers
  # near 1, which a formula through R^-1 loses to cond(R) eps.
  dat <- noise_free_data()
  nd <- rbind(dat$X[1:5, ] + 1e-3, dat$X[6:8, ] + 0.05, ref_data(3, 2, shift = 0.3)$X)
  each_noise_free_fit(dat, function(fit, lab, nugget) {
    res <- TPX:::tpx_local_blocks_cpp(dat$X, dat$y, as.numeric(fit$w), fit$theta, nugget, fit$q,
                                      list(seq_len(nrow(dat$X))), list(seq_len(nrow(nd))), nd,
                                      1L, 1L, NULL)
    want <- ref_predict(fit, nd, 0.5, 1, 1, solver = ref_solve_refined)
    expect_lt(max(abs(res$sd[[1]] / (want$upper - want$mean) - 1)), 1e-4, label = lab)
    expect_lt(max(abs(res$mu[[1]] - want$mean)), 1e-6 * sd(dat$y), label = lab)
  })
})

test_that("a block dealt into parts averages their means and takes the point's part's sd", {
  d <- local_data(90, tied = 5)
  hyper <- list(w = c(0.6, 0.4), theta = 0.7, q = 1.5, nugget = 0.02)
  K <- 3L
  deal <- TPX:::tpx_local_parts_cpp(d$X, K)
  groups <- ref_groups(d$X)
  # tied rows share a part; a new point equal to a row falls in its part
  expect_true(all(tapply(deal, groups, function(p) length(unique(p))) == 1L))
  expect_setequal(deal, seq_len(K))
  P <- rbind(c(0.1, -0.2), d$X[40, ], c(0.5, 0.5), c(40, -30))
  deal_p <- TPX:::tpx_local_parts_cpp(P, K)
  expect_identical(deal_p[2], deal[40])
  # whole tie groups in the block; clients members and not
  block <- 6:85
  clients <- c(6L, 40L, 85L, 1L, 90L)
  blocks <- function(clients, points, parts, members = block) {
    TPX:::tpx_local_blocks_cpp(d$X, d$y, hyper$w, hyper$theta, hyper$nugget, hyper$q,
                               list(members), list(clients), points, parts, 1L, NULL)
  }
  res <- blocks(clients, NULL, K)
  dealt <- split(block, deal[block])
  for (k in seq_along(clients)) {
    i <- clients[k]
    at <- lapply(dealt, function(r) ref_block_at(hyper, d$X, d$y, r, i, groups))
    expect_equal(res$mu[[1]][k], mean(vapply(at, `[[`, 0, "mean")), tolerance = 1e-8)
    expect_equal(res$sd[[1]][k], at[[deal[i]]]$sd, tolerance = 1e-8)
  }
  res <- blocks(seq_len(nrow(P)), P, K)
  at <- lapply(dealt, function(r) {
    ref_predict_at(d$X[r, ], d$y[r], P, hyper$theta, hyper$q, hyper$nugget, hyper$w)
  })
  expect_equal(res$mu[[1]], rowMeans(sapply(at, `[[`, "mean")), tolerance = 1e-8)
  expect_equal(res$sd[[1]], sapply(at, `[[`, "sd")[cbind(seq_len(nrow(P)), deal_p)],
               tolerance = 1e-8)
  # a block too small to deal stays one system
  expect_identical(blocks(clients, NULL, 4L, members = c(6L, 7L, 40L)),
                   blocks(clients, NULL, 1L, members = c(6L, 7L, 40L)))
})

test_that("a point's sd in a part from its nearest rows matches deleting the others and solving again", {
  # tied rows, clients that are members and not, new points on a training
  # row, between rows and far out; two parts of about 40 rows, 6 nearest
  d <- local_data(90, tied = 5)
  hyper <- list(w = c(0.6, 0.4), theta = 0.7, q = 1.5, nugget = 0.02)
  K <- 2L
  near <- 6L
  deal <- TPX:::tpx_local_parts_cpp(d$X, K)
  groups <- ref_groups(d$X)
  block <- 6:85
  dealt <- split(block, deal[block])
  blocks <- function(clients, points, sd_near, keep = NULL) {
    TPX:::tpx_local_blocks_cpp(d$X, d$y, hyper$w, hyper$theta, hyper$nugget, hyper$q,
                               list(block), list(clients), points, K, 1L, NULL, keep, sd_near)
  }
  clients <- c(6L, 40L, 85L, 1L, 90L, 3L)
  res <- blocks(clients, NULL, near)
  for (k in seq_along(clients)) {
    i <- clients[k]
    r <- dealt[[deal[i]]]
    ref <- ref_part_without(hyper, d$X, d$y, r, d$X[i, , drop = FALSE],
                            r[groups[r] != groups[i]], near = near)
    expect_equal(res$sd[[1]][k], ref$sd, tolerance = 1e-9, info = i)
  }
  # the means do not depend on where the sds come from
  expect_identical(res$mu, blocks(clients, NULL, 0L)$mu)
  P <- rbind(c(0.1, -0.2), d$X[40, ], c(0.5, 0.5), c(4, -3))
  deal_p <- TPX:::tpx_local_parts_cpp(P, K)
  res <- blocks(seq_len(nrow(P)), P, near, keep = 1L)
  for (i in seq_len(nrow(P))) {
    r <- dealt[[deal_p[i]]]
    ref <- ref_part_without(hyper, d$X, d$y, r, P[i, , drop = FALSE], r, near = near)
    expect_equal(res$sd[[1]][i], ref$sd, tolerance = 1e-9, info = i)
  }
  # from what the solve kept, with no factor: the same numbers
  kept <- TPX:::tpx_local_kept_cpp(d$X, hyper$w, hyper$theta, hyper$nugget, hyper$q, list(block),
                                   res$v, res$d, res$dealt, 1L, list(seq_len(nrow(P))), P, K, 1L,
                                   NULL, TRUE, NULL, NULL, near)
  expect_identical(kept$sd, res$sd)
  expect_identical(kept$mu, res$mu)
  # as many rows as the part holds: the whole factor's sds
  expect_equal(blocks(clients, NULL, 1000L)$sd, blocks(clients, NULL, 0L)$sd, tolerance = 1e-10)
  expect_equal(blocks(seq_len(nrow(P)), P, 1000L)$sd, blocks(seq_len(nrow(P)), P, 0L)$sd,
               tolerance = 1e-10)
})

test_that("a local fit's leave-out means blend its nearest blocks without the row's tie group", {
  # sds from the parts' whole factors (the layout of fits made before) and
  # from their 5 rows nearest each row
  for (case in list(c(1, 0), c(2, 0), c(1, 5), c(2, 5))) {
    parts <- as.integer(case[1])
    fit <- withr::with_options(list(tpx.local_sd_rows = case[2]),
                               local_fit_small(interleave = parts))
    expect_identical(fit$blocks[["sd_near", exact = TRUE]],
                     if (case[2] > 0) as.integer(case[2]))
    expect_identical(fit$blocks$parts, parts)
    expect_gt(length(fit$blocks$members), 2L)
    # tie groups are never split between a block and the rest
    groups <- ref_groups(fit$X_train)
    tied <- groups[duplicated(groups)]
    for (rows in fit$blocks$members) {
      inside <- groups[rows][groups[rows] %in% tied]
      expect_true(all(table(inside) == 2L))
    }
    ref <- ref_local_loo(fit)
    expect_equal(as.numeric(fit$LOO_pred), ref$mean, tolerance = 1e-7)
    expect_equal(fit$loo_sd, ref$sd, tolerance = 1e-7)
    expect_equal(as.numeric(fit$scores), abs(as.numeric(fit$y_train) - ref$mean) / ref$sd,
                 tolerance = 1e-7)
  }
})

test_that("the blend of the blocks' values is R's weighted row average to the last digit", {
  fit <- local_fit_small()
  X <- fit$X_train
  a <- TPX:::tpx_local_assign_cpp(fit$blocks$centres, X[1:40, ], as.numeric(fit$w), 3L)
  # values that vary in every digit, one per slot, handed over block by block
  V <- matrix(sin(seq_along(a$block) * 1.7) * 1e3 + 1 / 3, nrow(a$block))
  slots <- split(seq_along(a$block), a$block)
  used <- as.integer(names(slots))
  values <- lapply(slots, function(s) V[s])
  expect_identical(TPX:::tpx_local_blend_cpp(a$block, a$weight, used, unname(values), FALSE),
                   rowSums(a$weight * V) / rowSums(a$weight))
  W <- a$weight
  expect_identical(TPX:::tpx_local_blend_cpp(a$block, W, used, unname(values), TRUE),
                   1 / sqrt(rowSums(ifelse(W > 0, W / V^2, 0)) / rowSums(W)))
  short <- values
  short[[1]] <- short[[1]][-1]
  expect_error(TPX:::tpx_local_blend_cpp(a$block, a$weight, used, unname(short), FALSE),
               "a block serving a point has no value for it")
  expect_error(TPX:::tpx_local_blend_cpp(a$block, a$weight, used[-1], unname(values[-1]), FALSE),
               "a block serving a point has no value for it")
  long <- values
  long[[1]] <- c(long[[1]], 0)
  expect_error(TPX:::tpx_local_blend_cpp(a$block, a$weight, used, unname(long), FALSE),
               "a block has values for points it does not serve")
})

test_that("a local fit keeps its blend of the blocks' sds and its sd rows for its rows and new points", {
  expect_identical(local_fit_small()$blocks$sd_blend, "precision")
  expect_identical(local_fit_small()$blocks$sd_near, TPX:::local_sd_rows)
  P <- rbind(c(0.1, -0.2), c(0.45, 0.55), c(3, -2))
  cases <- list(list("precision", 0), list("weighted", 0), list("precision", 5),
                list("weighted", 4))
  for (case in cases) {
    blend <- case[[1]]
    fit <- withr::with_options(list(tpx.local_sd = blend, tpx.local_sd_rows = case[[2]]),
                               local_fit_small())
    expect_identical(fit$blocks$sd_blend, blend)
    ref <- ref_local_loo(fit, blend)
    expect_equal(as.numeric(fit$LOO_pred), ref$mean, tolerance = 1e-7)
    expect_equal(fit$loo_sd, ref$sd, tolerance = 1e-7)
    # new points, one beyond most blocks' reach, with the session at the
    # other blend: the fit's own serves
    X <- fit$X_train
    y <- as.numeric(fit$y_train)
    colnames(P) <- colnames(X)
    other <- setdiff(c("precision", "weighted"), blend)
    p <- withr::with_options(list(tpx.bounds = "none", tpx.local_sd = other,
                                  tpx.local_sd_rows = 7 - case[[2]]),
                             predict(fit, P, se.fit = TRUE))
    sd <- vapply(seq_len(nrow(P)), function(i) {
      near <- ref_blend(fit, P[i, , drop = FALSE])
      s <- vapply(near$blocks, function(b) {
        rows <- fit$blocks$members[[b]]
        ref_part_without(fit, X, y, rows, P[i, , drop = FALSE], rows)$sd
      }, 0)
      ref_blend_sd(near$weight, s, blend)
    }, 0)
    expect_equal(unname(p$se.fit), sd * TPX:::score_scale(fit$scores), tolerance = 1e-7,
                 info = blend)
  }
  expect_error(withr::with_options(list(tpx.local_sd = "max"), local_fit_small()),
               "'tpx.local_sd' must be")
  for (bad in list(-1, 2.5, NA, "3", 1:2)) {
    expect_error(withr::with_options(list(tpx.local_sd_rows = bad), local_fit_small()),
                 "'tpx.local_sd_rows' must be", info = deparse(bad))
  }
})

test_that("the local fit deals its blocks into parts when averaging them predicts held-out rows better", {
  d <- local_data(300, tied = 6)
  fit <- local_fit_small(d, block_size = 20, interleave = NULL)
  hyper <- list(w = as.numeric(fit$w), theta = fit$theta, nugget = fit$nugget, q = fit$q)
  # the choice's rows: the core rows nearest three block centres of one part,
  # each predicted without its tie group by one block of 20 rows and by 4 parts
  # of the 80 nearest rows
  layout <- TPX:::tpx_local_layout_cpp(d$X, hyper$w, 5L, 20L)
  centre <- TPX:::central_block(layout)
  groups <- ref_groups(d$X)
  Xw <- d$X %*% diag(sqrt(hyper$w))
  deal <- TPX:::tpx_local_parts_cpp(d$X, 4L)
  loss <- c(0, 0)
  for (b in c(centre, TPX:::spread_blocks(length(layout$members), centre, 2L))) {
    at <- colMeans(Xw[layout$members[[b]], , drop = FALSE])
    near <- order(rowSums(sweep(Xw, 2L, at)^2))[1:80]
    for (i in near[1:5]) {
      one <- ref_block_at(hyper, d$X, d$y, sort(near[1:20]), i, groups)$mean
      four <- mean(sapply(split(sort(near), deal[sort(near)]), function(r) {
        ref_block_at(hyper, d$X, d$y, r, i, groups)$mean
      }))
      loss <- loss + (d$y[i] - c(one, four))^2
    }
  }
  expect_identical(fit$blocks$parts, if (loss[2] < loss[1]) 4L else 1L)
  expect_identical(TPX:::local_parts(d$X, d$y, hyper, layout, tpx_control(interleave = 3), NULL),
                   3L)
  expect_error(tpx_control(interleave = 0), "'interleave' must be")
})

test_that("the local model's mean has no jumps where points change blocks", {
  fit <- local_fit_small()
  t <- seq(0, 1, length.out = 4001)
  path <- cbind(a = -1.2 + 2.4 * t, b = 1 - 2 * t)
  mean <- predict(fit, path)
  # blocks swap many times along the path; smooth blending moves the mean by
  # about its slope times the step (6e-4 here), a switch would jump
  expect_gt(length(unique(TPX:::tpx_local_assign_cpp(fit$blocks$centres, path, fit$w, 1L)$block)),
            3L)
  expect_lt(max(abs(diff(mean))), 0.02)
})

test_that("local fits and predictions do not depend on threads or on a multisession plan", {
  skip_on_cran()
  d <- local_data()
  new <- d$X[1:20, ] + 0.05
  run <- function(threads, parallel = FALSE) {
    old <- options(tpx.threads = threads)
    on.exit(options(old))
    fit <- local_fit_small(d, control = tpx_control(parallel = parallel), interleave = 2L)
    list(loo = fit$LOO_pred, scores = fit$scores,
         pred = predict(fit, new, interval = "prediction", parallel = parallel))
  }
  one <- run(1L)
  expect_identical(run(2L), one)
  skip_if_not_installed("future.apply")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(run(1L, parallel = TRUE), one)
  # the subsample draws' searches on the workers give the same fit
  many <- local_data(300, tied = 6)
  draws <- function(parallel) {
    tpx(many$X, many$y, control = tpx_control(model = "local", subsample = 60, block_size = 120,
                                              interleave = 1, parallel = parallel))
  }
  here <- draws(FALSE)
  there <- draws(TRUE)
  expect_identical(c(there$theta, there$nugget, there$w), c(here$theta, here$nugget, here$w))
  expect_identical(there$LOO_pred, here$LOO_pred)
  # the workers' finished blocks reach the progress function while they run
  fit <- local_fit_small(d)
  layout <- fit$blocks
  hyper <- TPX:::local_hyper(fit)
  seen <- numeric(0)
  TPX:::local_run(d$X, d$y, hyper, layout$members, lapply(layout$members, identity), NULL,
                  TRUE, progress = function(done) seen <<- c(seen, done))
  expect_gt(length(seen), 1L)
  expect_identical(max(seen), as.numeric(length(layout$members)))
})

test_that("tpx() picks the model by size, the control forces either, print and summary say which", {
  rule <- data.frame(n = c(500, 20000, 20001, 20001, 200, 5000, 5000),
                     model = I(list(NULL, NULL, NULL, "exact", "local", NULL, "exact")),
                     fits = c(TRUE, TRUE, TRUE, TRUE, TRUE, FALSE, FALSE),
                     chosen = c("exact", "exact", "local", "exact", "local", "local", "exact"))
  for (k in seq_len(nrow(rule))) {
    control <- tpx_control(model = rule$model[[k]])
    expect_identical(TPX:::fit_model_choice(rule$n[k], control, rule$fits[k]), rule$chosen[k])
  }
  expect_true(TPX:::tpx_fit_memory_fits_cpp(1000, 3, 2L))
  expect_false(TPX:::tpx_fit_memory_fits_cpp(1e7, 3, 1L))
  expect_error(tpx_control(model = "approximate"), "'model' must be")
  expect_error(tpx_control(block_size = 3), "at least 10")
  fit <- local_fit_small()
  expect_output(print(fit), "Model: local, [0-9]+ blocks of about 30 rows blended over 3")
  expect_output(print(summary(fit)), "Model: local")
  expect_false(any(grepl("Model:", capture.output(print(tpx(mpg ~ wt + hp, data = mtcars))))))
  p <- predict(fit, fit$X_train[1:5, ], interval = "prediction", level = 0.9)
  expect_true(all(p[, "lwr"] < p[, "fit"] & p[, "fit"] < p[, "upr"]))
  expect_equal(unname(p[, "fit"]), unname(fitted(fit)[1:5]))
  # blocks that take a minute or more are announced with their time and memory
  search <- list(evaluations = 100, elapsed = 20)
  expect_message(TPX:::announce_blocks(4096, 1600, search, 2^30),
                 "4,096 blocks of about 1,600 rows: about 14 minutes .* 1 GiB at the peak")
  expect_silent(TPX:::announce_blocks(200, 1600, search, 2^30))
})

test_that("the exact model's memory refusal points to the local model", {
  expect_error(TPX:::tpx_check_fit_memory_cpp(1e7, 3, 1L), 'model = "local"', fixed = TRUE)
})
