test_that("scales over the nearest rows match a plain-R computation", {
  d <- local_data(60)
  X <- d$X
  w <- c(1.7, 0.4)
  base <- abs(cos(3.1 * seq_len(nrow(X)))) + 0.05 * seq_len(nrow(X)) / nrow(X)
  mult <- 2^seq(-1, 6)
  shrinks <- c(0, 0.2, 0.5)
  P <- rbind(X[c(2, 61), ] + 1e-3, c(0.3, -0.2), c(40, 40))
  groups <- ref_groups(X)
  cases <- list(list(k = 1, targets = seq_len(nrow(X))),
                list(k = 7, targets = seq(1, nrow(X), by = 3)),
                list(k = 500, targets = seq_len(nrow(X))))
  for (case in cases) {
    info <- sprintf("k = %d", case$k)
    got <- TPX:::tpx_near_scale_cpp(X, w, base, mult, case$targets, NA_real_, shrinks, case$k)
    want <- ref_near_losses(X, w, base, mult, shrinks, case$targets, case$k, groups)
    expect_equal(got$grid, want$grid, info = info)
    expect_equal(got$losses, want$losses, info = info)
    expect_equal(min(got$loss), min(want$losses), info = info)
    h <- got$bandwidth
    averaged <- (1 - got$shrink) * base + got$shrink * mean(base)
    expect_equal(got$averaged, averaged, info = info)
    expect_equal(got$scale, ref_near_scales(X, w, averaged, h, case$k, groups = groups),
                 info = info)
    for (hh in c(0.05, 0.4, Inf)) {
      expect_equal(TPX:::tpx_near_scale_at_cpp(X, w, base, hh, case$k, P),
                   ref_near_scales(X, w, base, hh, case$k, P, groups), info = paste(info, hh))
      given <- TPX:::tpx_near_scale_cpp(X, w, base, mult, 1, hh, 0.2, case$k)
      expect_equal(given$scale, ref_near_scales(X, w, 0.8 * base + 0.2 * mean(base), hh,
                                                case$k, groups = groups), info = paste(info, hh))
    }
  }
  # the search kept for the session serves only the rows, weights and k it
  # was made from (the loop above asked for k = 1, 7, 500 in turn)
  X2 <- X
  X2[5, 1] <- X2[5, 1] + 0.5
  for (args in list(list(X, w), list(X2, w), list(X2, c(0.4, 1.7)), list(X, w))) {
    expect_equal(TPX:::tpx_near_scale_at_cpp(args[[1]], args[[2]], base, 0.4, 7, P),
                 ref_near_scales(args[[1]], args[[2]], base, 0.4, 7, P, ref_groups(args[[1]])))
  }
  # with every row among the neighbours they are the exact model's scales
  all_rows <- TPX:::tpx_near_scale_cpp(X, w, base, mult, seq_len(nrow(X)), NA_real_, shrinks, 500)
  exact <- TPX:::tpx_local_scale_cpp(X, w, base, mult, seq_len(nrow(X)), NA_real_, shrinks)
  expect_equal(all_rows[c("bandwidth", "shrink", "grid", "losses", "scale")],
               exact[c("bandwidth", "shrink", "grid", "losses", "scale")])
  for (bad in list(0, 1.5, -2, NA)) {
    expect_error(TPX:::tpx_near_scale_cpp(X, w, base, mult, 1, NA_real_, shrinks, bad),
                 "'neighbours' must be a whole number", info = deparse(bad))
  }
  expect_error(TPX:::tpx_near_scale_at_cpp(X, w, base, 0.1, 3, P[, 1, drop = FALSE]),
               "one weight and column per column of X")
})

test_that("a local fit's adaptive band is the adaptive quantile times its sd times the local scale", {
  d <- local_adaptive_data()
  fit <- local_fit_small(d)
  ls <- fit$local_scale
  k <- TPX:::local_scale_neighbours
  n <- nrow(fit$X_train)
  expect_lt(k, n - 2)
  expect_true(is.finite(ls$bandwidth))
  # each training row's scale leaves out its twin and reaches its k nearest
  base <- as.numeric(fit$scores)
  averaged <- (1 - ls$shrink) * base + ls$shrink * mean(base)
  expect_equal(ls$scale, ref_near_scales(fit$X_train, fit$w, averaged, ls$bandwidth, k))
  expect_equal(ls$scores, base / ls$scale)
  # rebuilt from the scores when missing
  rebuilt <- fit
  rebuilt["local_scale"] <- list(NULL)
  nd <- rbind(fit$X_train[c(1, 151, 300), ], c(-0.9, 0.4), c(0.8, 0.8))
  level <- 0.8
  p_const <- predict(fit, nd, interval = "band", level = level, se.fit = TRUE)
  sd <- unname(p_const$se.fit) / TPX:::score_scale(fit$scores)
  scale <- ref_near_scales(fit$X_train, fit$w, averaged, ls$bandwidth, k, P = nd)
  r <- sort(base / ls$scale)
  q <- r[min(ceiling((n + 1) * level), n)]
  for (object in list(fit, rebuilt)) {
    p <- predict(object, nd, interval = "prediction", level = level, se.fit = TRUE,
                 scores = "adaptive")
    expect_null(attr(p$fit, "bounded"))
    expect_identical(p$fit[, "fit"], p_const$fit[, "fit"])
    expect_equal(unname(p$fit[, "upr"] - p$fit[, "fit"]), q * sd * scale)
    expect_equal(unname(p$fit[, "fit"] - p$fit[, "lwr"]), q * sd * scale)
    expect_equal(unname(p$se.fit), sd * scale * sqrt(mean((base / ls$scale)^2)))
  }
  # means alone ignore the scores
  expect_identical(predict(fit, nd, scores = "adaptive"), p_const$fit[, "fit"])
  # summary judges both kinds of scores by thirds of the local scale
  s <- summary(fit)$local
  third <- ceiling(3 * rank(ls$scale, ties.method = "first") / n)
  high <- ls$scores[third == 3]
  expect_equal(s$conditional$adaptive[3],
               mean(high <= sort(ls$scores)[min(ceiling((n + 1) * 0.9), n)]))
  # a hand-edited scale is refused before it is used
  bad <- unsealed(fit)
  bad$local_scale$neighbours <- NULL
  expect_error(predict(bad, nd, interval = "band", scores = "adaptive"),
               "number of neighbours its scales average over")
})
