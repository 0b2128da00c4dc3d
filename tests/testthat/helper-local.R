# Fixtures and plain-R references for the local model.

# Deterministic data of n rows and 2 inputs whose first `tied` rows appear
# once more at the end (tie groups of two), with distinct responses.
local_data <- function(n = 150, tied = 6) {
  d <- ref_data(n, 2)
  X <- rbind(d$X, d$X[seq_len(tied), , drop = FALSE])
  y <- c(d$y, d$y[seq_len(tied)] + 0.3 * cos(seq_len(tied)))
  colnames(X) <- c("a", "b")
  list(X = X, y = y)
}

# A local fit with small blocks (in one part unless told), unscaled so
# X_train is X itself.
local_fit_small <- function(data = local_data(), block_size = 30, blend = 3,
                            control = tpx_control(), interleave = 1L) {
  control$model <- "local"
  control$block_size <- block_size
  control$blend <- blend
  control["interleave"] <- list(interleave)
  tpx(data$X, data$y, scale = FALSE, control = control)
}

# Mean and standard deviation at the rows of P of the exact model on the rows
# (X, y), by solve(), with d at its values on those rows.
ref_predict_at <- function(X, y, P, theta, q, nugget, w) {
  s <- theta^(2 * q)
  R <- ref_kernel_matrix(X, theta, q, nugget, w)
  d <- ref_d(R, theta, q)
  K <- (1 + ref_dist2(P, X, w) / theta^2)^(-q)
  v <- solve(R, y * (R %*% d))
  den <- as.vector(K %*% d)
  quad <- rowSums(K * t(solve(R, t(K))))
  list(mean = as.vector(K %*% v) / den, sd = sqrt(pmax(0, 1 + nugget - quad)) * s / den)
}

# The model of part `rows` of (X, y) at the 1-row matrix x, on the rows
# `keep` of it only (the others deleted and solved again, d kept at its
# values on all of `rows`). With `near` (a local fit's sd_near), the
# variance is the kernel's given the `near` rows of `keep` nearest x alone
# (ties in distance to the earlier row), over the denominator of all of
# `keep`.
ref_part_without <- function(fit, X, y, rows, x, keep,
                             near = fit[["blocks", exact = TRUE]][["sd_near", exact = TRUE]]) {
  w <- as.numeric(fit$w)
  R <- ref_kernel_matrix(X[rows, , drop = FALSE], fit$theta, fit$q, fit$nugget, w)
  d <- ref_d(R, fit$theta, fit$q)
  at <- match(keep, rows)
  Rk <- R[at, at]
  dist <- ref_dist2(x, X[keep, , drop = FALSE], w)[1, ]
  kx <- as.vector((1 + dist / fit$theta^2)^(-fit$q))
  v <- as.vector(solve(Rk, y[keep] * (Rk %*% d[at])))
  den <- sum(kx * d[at])
  N <- seq_along(keep)
  if (!is.null(near) && length(keep) > near) N <- order(dist, N)[seq_len(near)]
  quad <- sum(kx[N] * solve(Rk[N, N, drop = FALSE], kx[N]))
  list(mean = sum(kx * v) / den,
       sd = sqrt(max(0, 1 + fit$nugget - quad)) * fit$theta^(2 * fit$q) / den)
}

# The model of block `rows` of (X, y) at training row i, from first
# principles: without the row's tie group when the row is a member.
ref_block_at <- function(fit, X, y, rows, i, groups) {
  ref_part_without(fit, X, y, rows, X[i, , drop = FALSE], rows[groups[rows] != groups[i]])
}

# The blocks' sds s blended under weights wt: their weighted average, or
# the inverse root of their precisions' weighted average.
ref_blend_sd <- function(wt, s, sd_blend) {
  if (sd_blend == "precision") 1 / sqrt(sum(wt / s^2) / sum(wt)) else sum(wt * s) / sum(wt)
}

ref_sd_blend <- function(fit) {
  b <- fit$blocks[["sd_blend", exact = TRUE]]
  if (is.null(b)) "weighted" else b
}

# The `blend` nearest blocks of the 1-row matrix x and their weights
# (1 - D_b / D)^2, D the squared distance to the next centre.
ref_blend <- function(fit, x) {
  w <- as.numeric(fit$w)
  K <- fit$blocks$blend
  D <- ref_dist2(x %*% diag(sqrt(w), length(w)), fit$blocks$centres, rep(1, length(w)))[1, ]
  o <- order(D)
  list(blocks = o[seq_len(K)], weight = (1 - D[o[seq_len(K)]] / D[o[K + 1]])^2)
}

# Jackknife+ ends at the 1-row matrix x from first principles: for every
# training row j, the local model with j's tie group deleted from its part of
# each block serving x (solved again, the layout held), its blended mean and
# standard deviation widened by j's score; then the order statistics.
ref_local_jackknife <- function(fit, x, level) {
  X <- fit$X_train
  y <- as.numeric(fit$y_train)
  parts <- if (is.null(fit$blocks$parts)) 1L else fit$blocks$parts
  deal <- TPX:::tpx_local_parts_cpp(X, parts)
  own <- TPX:::tpx_local_parts_cpp(x, parts)
  groups <- ref_groups(X)
  near <- ref_blend(fit, x)
  n <- nrow(X)
  lo <- hi <- numeric(n)
  for (j in seq_len(n)) {
    at <- lapply(near$blocks, function(b) {
      rows <- fit$blocks$members[[b]]
      lapply(split(rows, factor(deal[rows], levels = seq_len(parts))), function(r) {
        ref_part_without(fit, X, y, r, x, r[groups[r] != groups[j]])
      })
    })
    mu <- vapply(at, function(a) mean(vapply(a, `[[`, 0, "mean")), 0)
    s <- vapply(at, function(a) a[[own]]$sd, 0)
    m <- sum(near$weight * mu) / sum(near$weight)
    h <- ref_blend_sd(near$weight, s, ref_sd_blend(fit)) * fit$scores[j]
    lo[j] <- m - h
    hi[j] <- m + h
  }
  k <- ref_rank(n, 1 - level)
  c(lower = sort(lo)[n + 1 - k], upper = sort(hi)[k])
}

# Each row's blended leave-out mean and standard deviation, from first
# principles: the `blend` nearest block centres, weights (1 - D_b / D)^2 with
# D the squared distance to the next centre, and each block's model without
# the row's tie group. A block dealt into parts (by the fit's own deal, an
# input here) gives the average of its parts' means and the standard
# deviation of the row's part.
ref_local_loo <- function(fit, sd_blend = ref_sd_blend(fit)) {
  X <- fit$X_train
  y <- as.numeric(fit$y_train)
  blocks <- fit$blocks
  K <- blocks$blend
  parts <- if (is.null(blocks$parts)) 1L else blocks$parts
  deal <- TPX:::tpx_local_parts_cpp(X, parts)
  groups <- ref_groups(X)
  mean <- sd <- numeric(nrow(X))
  for (i in seq_len(nrow(X))) {
    near <- ref_blend(fit, X[i, , drop = FALSE])
    wt <- near$weight
    mu <- s <- numeric(K)
    for (k in seq_len(K)) {
      rows <- blocks$members[[near$blocks[k]]]
      at <- lapply(split(rows, factor(deal[rows], levels = seq_len(parts))), function(r) {
        ref_block_at(fit, X, y, r, i, groups)
      })
      mu[k] <- mean(vapply(at, `[[`, 0, "mean"))
      s[k] <- at[[deal[i]]]$sd
    }
    mean[i] <- sum(wt * mu) / sum(wt)
    sd[i] <- ref_blend_sd(wt, s, sd_blend)
  }
  list(mean = mean, sd = sd)
}

# A local fit through the formula interface (a factor among the inputs) and
# its exact twin, shared by the tests that only read them.
local_formula_fits <- local({
  cache <- NULL
  function() {
    if (is.null(cache)) {
      df <- tpx_data(90)
      cache <<- list(
        data = df,
        local = tpx(y ~ x1 + g + x2, data = df,
                    control = tpx_control(model = "local", block_size = 24, interleave = 1)),
        exact = tpx(y ~ x1 + g + x2, data = df)
      )
    }
    cache
  }
})

# local_data() with a row far beyond the others, and the blocks' native call
# on its rows `rows` (one block, every member a client) at length scale theta
# and q = 20, where that row keeps no kernel weight beyond itself.
local_far_blocks <- function(theta, rows = NULL) {
  d <- local_data()
  X <- rbind(d$X, c(40, 40))
  y <- c(d$y, 1)
  if (is.null(rows)) rows <- seq_len(nrow(X))
  TPX:::tpx_local_blocks_cpp(X, y, c(0.5, 0.5), theta, 1e-6, 20, list(rows), list(rows), NULL,
                             1L, 1L, NULL)
}
