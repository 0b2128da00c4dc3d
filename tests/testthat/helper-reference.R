# Plain-R reference for the model: every leave-one-out quantity comes from
# deleting the training row and calling solve() again, never from the closed
# forms that the native code uses.

# Deterministic data: inputs and responses from sin/cos of the indices.
ref_data <- function(n, p, shift = 0) {
  i <- seq_len(n) + shift
  X <- vapply(seq_len(p), function(j) sin(1.3 * i * j + 0.7 * j) + 0.25 * cos(i / (j + 1)),
              numeric(n))
  X <- matrix(X, n, p)
  y <- as.vector(2 * sin(2 * X[, 1]) + 0.5 * rowSums(X^2) + 0.1 * cos(7 * i))
  list(X = X, y = y)
}

# Weighted squared distances by direct differences.
ref_dist2 <- function(A, B, w) {
  D <- matrix(0, nrow(A), nrow(B))
  for (j in seq_along(w)) D <- D + w[j] * outer(A[, j], B[, j], "-")^2
  D
}

ref_kernel_matrix <- function(X, theta, q, nugget, w) {
  R <- (1 + ref_dist2(X, X, w) / theta^2)^(-q)
  diag(R) <- 1 + nugget
  R
}

ref_d <- function(R, theta, q) theta^(2 * q) / (rowSums(R) - diag(R))

# Mean of the model built on the rows `keep` at a point whose scaled kernel
# values to those rows are `kx`, with d held at the given values.
ref_mean_at <- function(kx, R, y, d, solver = solve) {
  v <- solver(R, y * (R %*% d))
  sum(kx * v) / sum(kx * d)
}

# Complete fit object for known hyperparameters, names and order as fitting
# writes them.
ref_fit_object <- function(X, y, theta, q, nugget, w, noise = TRUE) {
  X <- as.matrix(X)
  n <- nrow(X)
  p <- ncol(X)
  y <- as.vector(y)
  s <- theta^(2 * q)
  R <- ref_kernel_matrix(X, theta, q, nugget, w)
  d <- ref_d(R, theta, q)
  Rd <- as.vector(R %*% d)
  Rinv <- solve(R)
  loo <- numeric(n)
  sd_loo <- numeric(n)
  for (i in seq_len(n)) {
    Ri <- R[-i, -i, drop = FALSE]
    kx <- R[i, -i]
    loo[i] <- ref_mean_at(kx, Ri, y[-i], d[-i])
    # predictive variance at row i of the model without row i, in the
    # normalised scale of the mean
    k <- kx / s
    sd_loo[i] <- sqrt(max(0, 1 + nugget - s^2 * sum(k * solve(Ri, k))) / sum(k * d[-i])^2)
  }
  col <- function(x) matrix(as.vector(x), ncol = 1)
  list(
    w = as.vector(w),
    theta = theta,
    nugget = nugget,
    q = q,
    noise = noise,
    LOO_pred = col(loo),
    scores = col(abs(y - loo) / sd_loo),
    R = R,
    d = col(d),
    Rd = col(Rd),
    dInv = col(diag(Rinv)),
    v = col(solve(R, y * Rd)),
    b = col(diag(Rinv %*% diag(y, n) %*% R)),
    Xw_train = sweep(X, 2, sqrt(w), "*"),
    mu = sum(y * Rd * d) / sum(d * Rd),
    X_train = X,
    y_train = col(y),
    p = as.integer(p)
  )
}

# Groups of tied rows: rows with identical inputs share an integer id, in
# order of first appearance. Compared bit for bit, as the fit sees them.
ref_groups <- function(X) {
  key <- apply(as.matrix(X), 1, function(r) paste(sprintf("%a", r), collapse = " "))
  match(key, unique(key))
}

# Leave-group-out statistics by deletion: for every row i, the model built on
# the rows outside i's group (R restricted to them, v solved again, d kept at
# its full-data values) predicts row i, and its predictive variance there, in
# the normalised scale of the mean, sets the standard deviation of the score.
# Singleton groups give the leave-one-out statistics of ref_fit_object();
# `solver` is solve() or the refined reference.
ref_group_loo <- function(X, y, theta, q, nugget, w, groups = ref_groups(X), solver = solve) {
  X <- as.matrix(X)
  y <- as.vector(y)
  s <- theta^(2 * q)
  R <- ref_kernel_matrix(X, theta, q, nugget, w)
  d <- ref_d(R, theta, q)
  n <- nrow(X)
  pred <- sd <- numeric(n)
  for (i in seq_len(n)) {
    keep <- which(groups != groups[i])
    Rk <- R[keep, keep, drop = FALSE]
    kx <- R[i, keep]
    pred[i] <- ref_mean_at(kx, Rk, y[keep], d[keep], solver)
    # variance of row i given the kept rows, nugget included, over the
    # squared denominator of the mean
    schur <- ref_variance(kx, Rk, 1 + nugget, solver)
    sd[i] <- sqrt(max(0, schur) * s^2 / sum(kx * d[keep])^2)
  }
  list(LOO_pred = pred, sd = sd, scores = abs(y - pred) / sd, groups = groups)
}

# For one new point x (a 1-row matrix): the conformal candidate interval of
# every training row j, from the model with row j's group (row j alone when
# it has no tie) deleted and solved again, widened by row j's own score.
# `solver` is solve() or the refined reference; sd holds the candidates'
# standard deviations.
ref_candidates <- function(fit, x, groups = ref_groups(fit$X_train), solver = solve) {
  X <- fit$X_train
  y <- as.vector(fit$y_train)
  theta <- fit$theta
  q <- fit$q
  nugget <- fit$nugget
  S <- as.vector(fit$scores)
  s <- theta^(2 * q)
  R <- ref_kernel_matrix(X, theta, q, nugget, fit$w)
  d <- ref_d(R, theta, q)
  ki <- as.vector((theta^2 + ref_dist2(x, X, fit$w))^(-q))
  n <- nrow(X)
  lo <- hi <- sd <- numeric(n)
  for (j in seq_len(n)) {
    keep <- which(groups != groups[j])
    Rj <- R[keep, keep, drop = FALSE]
    kj <- ki[keep]
    mu_j <- ref_mean_at(kj, Rj, y[keep], d[keep], solver)
    var_j <- ref_variance(s * kj, Rj, 1 + nugget, solver) / sum(kj * d[keep])^2
    sd[j] <- sqrt(max(var_j, 0))
    lo[j] <- mu_j - sd[j] * S[j]
    hi[j] <- mu_j + sd[j] * S[j]
  }
  list(lo = lo, hi = hi, sd = sd)
}

# Variance at a point with scaled kernel values k to the rows of R, given
# those rows: prior - k' R^-1 k. The difference is taken in twice the
# precision, so that with the refined solver it stays accurate where it is
# as small as the nugget.
ref_variance <- function(k, R, prior, solver = solve) {
  residual_twice_precise(matrix(k, 1), solver(R, k), prior)
}

# A small complete fit object and a few new points, all deterministic.
ref_problem <- function(n = 12, p = 3, m = 4, theta = 0.8, q = 1.5, nugget = 0.05,
                        w = NULL) {
  if (is.null(w)) w <- seq_len(p) / sum(seq_len(p))
  dat <- ref_data(n, p)
  list(fit = ref_fit_object(dat$X, dat$y, theta, q, nugget, w),
       newdata = ref_data(m, p, shift = 100)$X)
}

# Element names that prediction rebuilds when they are missing.
ref_rebuildable <- c("R", "d", "Rd", "dInv", "v", "b", "Xw_train")

ref_rank <- function(n, alpha) min(ceiling((n + 1) * (1 - alpha)), n - 1)

# Union of the candidate intervals at ranks 1..k, merged with the 1e-12
# tolerance; a two-column matrix with one row per disjoint piece.
ref_union <- function(lo, hi, k) {
  out <- matrix(numeric(0), 0, 2, dimnames = list(NULL, c("lower", "upper")))
  if (k < 1) return(out)
  L <- sort(lo, decreasing = TRUE)[seq_len(k)]
  H <- sort(hi)[seq_len(k)]
  keep <- H + 1e-12 >= L
  if (!any(keep)) return(out)
  L <- L[keep]
  H <- H[keep]
  o <- order(L, H)
  L <- L[o]
  H <- H[o]
  cur <- c(L[1], H[1])
  for (t in seq_along(L)[-1]) {
    if (cur[2] + 1e-12 >= L[t]) {
      cur[2] <- max(cur[2], H[t])
    } else {
      out <- rbind(out, cur)
      cur <- c(L[t], H[t])
    }
  }
  out <- rbind(out, cur)
  rownames(out) <- NULL
  out
}

# Brute-force prediction from a fit object's hyperparameters: the means from
# `solver`, and for every new point and training row j the model with row
# j's group deleted and solved again.
ref_predict <- function(fit, newdata, alpha, type, score_quantile = 0,
                        groups = ref_groups(fit$X_train), solver = solve) {
  X <- fit$X_train
  y <- as.vector(fit$y_train)
  w <- fit$w
  theta <- fit$theta
  q <- fit$q
  nugget <- fit$nugget
  S <- as.vector(fit$scores)
  n <- nrow(X)
  m <- nrow(newdata)
  s <- theta^(2 * q)
  R <- ref_kernel_matrix(X, theta, q, nugget, w)
  d <- ref_d(R, theta, q)
  Kstar <- (theta^2 + ref_dist2(newdata, X, w))^(-q)  # m x n, unscaled
  mean <- vapply(seq_len(m), function(i) ref_mean_at(Kstar[i, ], R, y, d, solver), numeric(1))
  res <- list(mean = matrix(mean, ncol = 1))
  if (type == 0) return(res)
  lower <- upper <- rep(NaN, m)
  intervals <- vector("list", m)
  one_row <- function(a, b) matrix(c(a, b), 1, 2, dimnames = list(NULL, c("lower", "upper")))
  k <- ref_rank(n, alpha)
  for (i in seq_len(m)) {
    ki <- Kstar[i, ]
    if (type == 1) {
      sig2 <- ref_variance(s * ki, R, 1 + nugget, solver)
      x <- sig2 / sum(ki * d)^2
      h <- if (x > 0) sqrt(x) * score_quantile else 0
      lower[i] <- mean[i] - h
      upper[i] <- mean[i] + h
      intervals[[i]] <- one_row(lower[i], upper[i])
      next
    }
    cand <- ref_candidates(fit, newdata[i, , drop = FALSE], groups, solver)
    lo <- cand$lo
    hi <- cand$hi
    if (type == 4) {
      lower[i] <- sort(lo)[n + 1 - k]
      upper[i] <- sort(hi)[k]
      intervals[[i]] <- one_row(lower[i], upper[i])
    } else {
      P <- ref_union(lo, hi, k)
      if (type == 3 && nrow(P) > 0) {
        lower[i] <- P[1, 1]
        upper[i] <- P[nrow(P), 2]
        intervals[[i]] <- one_row(lower[i], upper[i])
      } else {
        intervals[[i]] <- P  # type 2, or type 3 with an empty union
      }
    }
  }
  c(res, list(lower = matrix(lower, ncol = 1), upper = matrix(upper, ncol = 1),
              intervals = intervals))
}

# Deterministic data with tied rows: groups of sizes 2 and 3 whose responses
# differ, so that a row's twin does not predict it exactly.
ref_tied_data <- function(n = 14, p = 3) {
  dat <- ref_data(n, p)
  list(X = dat$X[c(seq_len(n), 2, 5, 5), , drop = FALSE],
       y = c(dat$y, dat$y[2] + 0.1, dat$y[5] - 0.2, dat$y[5] + 0.05))
}

# Noise-free responses of a smooth function of four inputs: tuning on the
# rows themselves makes the leave-one-out residuals plainly optimistic.
ref_smooth_data <- function(n = 40) {
  X <- ref_data(n, 4)$X
  list(X = X, y = sin(2 * X[, 1]) + X[, 2] * X[, 3] + 0.5 * X[, 4]^2)
}

# A fit object on data with three tied groups (sizes 2, 3 and 3, responses
# differing within each group) and the scores the fit gives tied rows, with
# new points around the data and one on a tied row.
ref_tied_problem <- function(nugget = 0.05, theta = 0.8, q = 1.5) {
  dat <- ref_data(12, 3)
  rows <- c(seq_len(12), 3, 7, 7, 10, 10)
  X <- dat$X[rows, , drop = FALSE]
  y <- dat$y[rows] + 0.1 * cos(3 * seq_along(rows))
  w <- c(0.5, 0.3, 0.2)
  fit <- ref_fit_object(X, y, theta, q, nugget, w)
  fit$scores[] <- ref_group_loo(X, y, theta, q, nugget, w)$scores
  list(fit = fit, newdata = rbind(ref_data(4, 3, shift = 100)$X, dat$X[7, ]))
}

# b - A x to about twice double precision: Dekker's exact products and
# Knuth's compensated sums, column by column.
residual_twice_precise <- function(A, x, b) {
  split <- function(a) {
    t <- 134217729 * a
    hi <- t - (t - a)
    list(hi = hi, lo = a - hi)
  }
  s <- b
  comp <- numeric(length(b))
  for (j in seq_along(x)) {
    a <- split(A[, j])
    xj <- split(-x[j])
    p <- A[, j] * -x[j]
    perr <- ((a$hi * xj$hi - p) + a$hi * xj$lo + a$lo * xj$hi) + a$lo * xj$lo
    t <- s + p
    bb <- t - s
    comp <- comp + ((s - (t - bb)) + (p - bb)) + perr
    s <- t
  }
  s + comp
}

# Solution of the double system A x = b correct to about double precision,
# however ill-conditioned A is (up to 1/eps): solve() refined with residuals
# computed in twice the precision.
ref_solve_refined <- function(A, b, steps = 5) {
  x <- solve(A, b)
  for (k in seq_len(steps)) x <- x + solve(A, residual_twice_precise(A, x, b))
  x
}

# Leave-one-out predictions by deleting each row and solving again, for the
# kernel matrix R and d the native code used; `solver` is solve() or the
# refined reference.
ref_loo_deleting <- function(R, d, y, solver = solve) {
  vapply(seq_along(y), function(i) {
    Ri <- R[-i, -i, drop = FALSE]
    v <- solver(Ri, y[-i] * drop(Ri %*% d[-i]))
    sum(R[i, -i] * v) / sum(R[i, -i] * d[-i])
  }, numeric(1))
}

# Heavily replicated rows: six distinct inputs repeated 1 to 8 times (22
# rows, shuffled), responses differing within each group, or (noise-free)
# one smooth value per input.
ref_replicated_data <- function(noisy = TRUE) {
  base <- ref_data(6, 2)
  rows <- rep(1:6, c(1, 5, 3, 8, 1, 4))
  rows <- rows[order(sin(2.3 * seq_along(rows)))]
  y <- base$y[rows] + if (noisy) 0.3 * sin(5 * seq_along(rows)) else 0
  list(X = base$X[rows, , drop = FALSE], y = y)
}
