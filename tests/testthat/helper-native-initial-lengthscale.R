# Fixtures and plain-R references for the initial length-scale estimation.

# n x p inputs from sines and cosines of the indices: no ties, no randomness.
wave_inputs <- function(n, p) {
  i <- seq_len(n)
  sapply(seq_len(p), function(j) sin(0.7 * i * j + j) + 0.3 * cos(1.3 * i + 2 * j))
}

wave_response <- function(X) sin(2 * X[, 1]) + 0.5 * X[, ncol(X)]

# Each row's Euclidean distance to its k-th nearest other row (k reduced to n - 1).
kth_neighbour_distance <- function(X, k) {
  D <- as.matrix(dist(X))
  k <- min(k, nrow(X) - 1)
  vapply(seq_len(nrow(X)), function(i) sort(D[i, -i])[k], numeric(1))
}

# The log-theta interval from the data scales, written out case by case.
reference_interval <- function(X, theta, theta_fit, noise) {
  p <- ncol(X)
  if (!theta_fit) return(c(log(theta), log(theta)))
  range <- max(2^-26, apply(X, 2, function(x) max(x) - min(x)))
  knn <- log(mean(kth_neighbour_distance(X, if (noise) p + 1 else 1)))
  if (knn == -Inf) {
    # every k-th neighbour is a copy: the spacing of the distinct rows instead
    D <- as.matrix(dist(X))
    D[D == 0] <- NA
    nearest <- apply(D, 1, function(d) if (all(is.na(d))) NA else min(d, na.rm = TRUE))
    knn <- if (all(is.na(nearest))) log(range) else log(mean(nearest, na.rm = TRUE))
  }
  u <- if (!is.na(theta)) log(theta) else if (noise) knn else log(0.01 * p * range)
  c(min(u, knn), max(u, log(sqrt(p) * range)))
}

# Mean squared leave-one-out error of the kernel-weighted neighbour predictor,
# from all pairwise distances.
reference_initial_objective <- function(X, y, par, q, noise) {
  p <- ncol(X)
  theta <- exp(par[1])
  w <- exp(par[-1]) / sum(exp(par[-1]))
  D2 <- as.matrix(dist(sweep(X, 2, sqrt(w), "*")))^2
  k <- min(if (noise) 2 * p + 1 else p + 1, nrow(X) - 1)
  yhat <- vapply(seq_len(nrow(X)), function(i) {
    nb <- order(D2[i, -i])[seq_len(k)]
    others <- seq_len(nrow(X))[-i][nb]
    K <- (1 + D2[i, others] / theta^2)^(-q)
    sum(K * y[others]) / sum(K)
  }, numeric(1))
  mean((y - yhat)^2)
}

# The text of the error a call raises, or NA when it raises none.
error_text <- function(expr) {
  tryCatch({ force(expr); NA_character_ }, error = conditionMessage)
}
