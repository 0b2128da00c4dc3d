test_that("the same rows in another order give the same local fit", {
  d <- local_data(300, tied = 6)
  control <- tpx_control(model = "local", subsample = 60, block_size = 120, interleave = 1)
  fit <- tpx(d$X, d$y, control = control)
  P <- rbind(c(0.1, -0.2), c(0.5, 0.5), d$X[7, ] + 0.01)
  n <- nrow(d$X)
  for (perm in list(rev(seq_len(n)), c(seq(2L, n, 2L), seq(1L, n, 2L)))) {
    again <- tpx(d$X[perm, ], d$y[perm], control = control)
    # the inputs scaled alike, the same searches
    expect_identical(again$scaling, fit$scaling)
    expect_identical(c(again$theta, again$nugget, again$w), c(fit$theta, fit$nugget, fit$w))
    # the same blocks, as rows of the data in its own order
    expect_identical(lapply(again$blocks$members, function(r) sort(perm[r])), fit$blocks$members)
    expect_identical(sort(perm[again$blocks$tuned_on]), fit$blocks$tuned_on)
    # each block's system holds its rows in another order: equal to rounding,
    # which the blocks' condition numbers magnify
    expect_equal(as.vector(again$LOO_pred)[order(perm)], as.vector(fit$LOO_pred), tolerance = 1e-7)
    expect_equal(predict(again, P), predict(fit, P), tolerance = 1e-7)
  }
  # a subsample is the same rows, row for row, in any order; another draw is other rows
  rows <- TPX:::subsample_rows(d$X, d$y, 60)
  back <- TPX:::subsample_rows(d$X[n:1, ], d$y[n:1], 60)
  expect_identical(d$X[n:1, ][back, ], d$X[rows, ])
  expect_identical(d$y[n:1][back], d$y[rows])
  expect_false(setequal(TPX:::subsample_rows(d$X, d$y, 60, draw = 2L), rows))
})

test_that("the local search keeps the draw, then the block search, with the smaller loss on spread blocks", {
  d <- local_data(300, tied = 6)
  control <- tpx_control(model = "local", subsample = 60, block_size = 120, interleave = 1)
  fit <- tpx(d$X, d$y, scale = FALSE, control = control)
  o <- TPX:::canonical_order(d$X, d$y)
  X <- d$X[o, ]
  y <- d$y[o]
  draws <- list()
  for (k in seq_len(TPX:::local_draws)) {
    rows <- TPX:::subsample_rows(X, y, 60, draw = k)
    draws[[k]] <- TPX:::.tpx_native_fit(X[rows, ], y[rows], fit$settings, control, FALSE)
  }
  layout <- TPX:::tpx_local_layout_cpp(X, as.numeric(draws[[1L]]$w), 30L, 120L)
  judges <- layout$members[TPX:::spread_blocks(length(layout$members),
                                               TPX:::central_block(layout), TPX:::local_judges)]
  expect_length(judges, TPX:::local_judges)
  # each judge row deleted (with its tie group) from its block and solved
  # again; Huber's loss at three robust sds of the first draw's residuals
  residuals <- function(h) {
    unlist(lapply(judges, function(r) {
      y[r] - ref_group_loo(X[r, ], y[r], h$theta, h$q, h$nugget, as.numeric(h$w))$LOO_pred
    }))
  }
  cut <- 3 * median(abs(residuals(draws[[1L]]))) / qnorm(0.75)
  loss <- function(h) {
    e <- abs(residuals(h))
    mean(ifelse(e <= cut, e^2 / 2, cut * (e - cut / 2)))
  }
  draw_loss <- vapply(draws, loss, 0)
  best <- draws[[which.min(draw_loss)]]
  # the block search runs on the central block of the layout at the best draw's weights
  at <- TPX:::tpx_local_layout_cpp(X, as.numeric(best$w), 30L, 120L)
  block <- at$members[[TPX:::central_block(at)]]
  expect_identical(fit$blocks$tuned_on, sort(o[block]))
  expect_output(print(fit), sprintf("best of 3 searches on subsamples of 60 rows.*a block of %d",
                                    length(block)))
  searched <- TPX:::.tpx_native_fit(X[block, ], y[block], fit$settings, control, FALSE,
                                    start = TPX:::warm_start(best))
  expect_identical(fit$blocks$tuned_kept, loss(searched) < min(draw_loss))
  chosen <- if (fit$blocks$tuned_kept) searched else best
  expect_equal(c(fit$theta, fit$nugget, unname(fit$w)),
               c(chosen$theta, chosen$nugget, as.numeric(chosen$w)))
  # the blocks are those of the chosen weights
  expect_identical(fit$blocks$members,
                   lapply(TPX:::tpx_local_layout_cpp(X, as.numeric(chosen$w), 30L, 120L)$members,
                          function(r) sort(o[r])))
})
