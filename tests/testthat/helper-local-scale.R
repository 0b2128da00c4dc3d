# Plain-R reference for the local scales: loops over the rows, Gaussian
# weights on the fit's weighted distances, the rows of group `skip` left out.
# The weights are taken relative to the nearest kept row, which an
# independent computation must do too, or far points underflow to 0 / 0.
ref_local_average <- function(dist2, base, groups, skip, h) {
  keep <- which(groups != skip)
  if (is.infinite(h)) return(mean(base[keep]))
  dmin <- min(dist2[keep])
  num <- den <- 0
  for (j in keep) {
    e <- exp(-(dist2[j] - dmin) / (2 * h^2))
    num <- num + e * base[j]
    den <- den + e
  }
  num / den
}

# Every training row's scale without its own group.
ref_training_scales <- function(X, w, base, h, groups = ref_groups(X)) {
  D <- ref_dist2(X, X, w)
  vapply(seq_len(nrow(X)), function(i) ref_local_average(D[i, ], base, groups, groups[i], h),
         numeric(1))
}

# The bandwidth grid and its leave-one-out squared errors, by loops.
ref_bandwidth_loss <- function(X, w, base, multipliers, groups = ref_groups(X)) {
  D <- ref_dist2(X, X, w)
  nearest <- vapply(seq_len(nrow(X)), function(i) sqrt(min(D[i, groups != groups[i]])), 0)
  grid <- c(multipliers * median(nearest), Inf)
  loss <- vapply(grid, function(h) mean((base - ref_training_scales(X, w, base, h, groups))^2), 0)
  list(grid = grid, loss = loss)
}

# Jackknife+ interval (type 4) with adaptive scores at each new point: row
# j's candidate is widened by its adaptive score times the local scale at
# the point without j's group; the candidates come from deleting rows and
# solving again (ref_predict).
ref_adaptive_predict <- function(fit, newdata, alpha, h, base) {
  X <- fit$X_train
  groups <- ref_groups(X)
  r <- base / ref_training_scales(X, fit$w, base, h, groups)
  D <- ref_dist2(newdata, X, fit$w)
  out <- matrix(NA_real_, nrow(newdata), 2)
  for (i in seq_len(nrow(newdata))) {
    s_without <- vapply(seq_len(nrow(X)), function(j)
      ref_local_average(D[i, ], base, groups, groups[j], h), numeric(1))
    fit_i <- fit
    fit_i$scores <- matrix(r * s_without, ncol = 1)
    p <- ref_predict(fit_i, newdata[i, , drop = FALSE], alpha, 4)
    out[i, ] <- c(p$lower, p$upper)
  }
  list(scores = r, lower = out[, 1], upper = out[, 2])
}

# Deterministic data whose noise grows with the first input.
local_scale_data <- function(n = 60) {
  x <- seq(0, 1, length.out = n)
  z <- cos(7 * seq_len(n))
  data.frame(x = x, z = sin(3 * seq_len(n)), y = sin(4 * x) + (0.05 + 0.5 * x) * z)
}
