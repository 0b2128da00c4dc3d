# Plain-R reference for the bounds on predictions: distances by direct
# differences over all training rows, not the k-d tree.

# New rows for tpx_fixture(): far beyond the range of x1, just outside it,
# and inside the data.
bounds_rows <- function() {
  d <- tpx_data(33)
  data.frame(x1 = c(40, max(tpx_data()$x1) + 0.01, d$x1[33]),
             x2 = c(d$x2[31], d$x2[32], d$x2[33]),
             g = factor(c("a", "b", "c"), levels = c("a", "b", "c")),
             row.names = c("far", "outside", "normal"))
}

# The training responses' own conformal half-width about their median.
ref_free_half_width <- function(y, level) {
  r <- sort(abs(y - median(y)))
  r[min(ceiling((length(y) + 1) * level), length(y))]
}

# Support and moved mean of the rows of P (scaled) for the rule "shrink",
# by distances to every training row.
ref_bounded_mean <- function(fit, P, mean, k = 20) {
  X <- fit$X_train
  y <- as.numeric(fit$y_train)
  w <- as.numeric(fit$w)
  t2 <- fit$theta^2
  D <- ref_dist2(P, X, w)
  DX <- ref_dist2(X, X, w)
  diag(DX) <- Inf
  ref <- quantile(apply(DX, 1, min), 0.99, names = FALSE)
  lambda <- pmin(1, 2 * ((1 + ref / t2) / (1 + apply(D, 1, min) / t2))^fit$q)
  # full support for a mean up to one sd of the responses beyond their
  # range, none from two
  excess <- pmax(min(y) - mean, mean - max(y), 0)
  lambda <- pmin(lambda, pmax(0, pmin(1, 2 - excess / sd(y))))
  out <- mean
  for (i in seq_len(nrow(P))) {
    if (lambda[i] < 1) {
      # neighbours without the inputs outside the training ranges
      wi <- ifelse(P[i, ] < apply(X, 2, min) | P[i, ] > apply(X, 2, max), 0, w)
      Di <- ref_dist2(P[i, , drop = FALSE], X, wi)[1, ]
      j <- order(Di)[seq_len(min(k, nrow(X)))]
      kw <- (1 + Di[j] / t2)^(-fit$q)
      out[i] <- lambda[i] * mean[i] + (1 - lambda[i]) * sum(kw * y[j]) / sum(kw)
      out[i] <- min(max(out[i], min(y)), max(y))
    }
  }
  list(mean = out, lambda = lambda)
}
