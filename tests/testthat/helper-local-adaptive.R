# Plain-R references for the local scales of local fits: each scale averages
# the scores of the rows outside a training row's tie group no farther from
# the point than the k-th nearest of them, with the Gaussian weights of
# ref_local_average(); an infinite bandwidth is the plain average over every
# row outside the group.
ref_near_average <- function(dist2, base, groups, skip, h, k) {
  keep <- which(groups != skip)
  if (is.infinite(h)) return(mean(base[keep]))
  kth <- sort(dist2[keep])[min(k, length(keep))]
  keep <- keep[dist2[keep] <= kth]
  ref_local_average(dist2[keep], base[keep], rep(0L, length(keep)), -1L, h)
}

# Every training row's scale without its group, and the scale at the rows of
# P with every row.
ref_near_scales <- function(X, w, base, h, k, P = NULL, groups = ref_groups(X)) {
  if (is.null(P)) {
    D <- ref_dist2(X, X, w)
    return(vapply(seq_len(nrow(X)), function(i)
      ref_near_average(D[i, ], base, groups, groups[i], h, k), numeric(1)))
  }
  D <- ref_dist2(P, X, w)
  vapply(seq_len(nrow(P)), function(i) ref_near_average(D[i, ], base, groups, -1L, h, k),
         numeric(1))
}

# The grid (multiples of the median distance from a target to its nearest
# other group, then Inf) and the leave-one-out losses per bandwidth (rows)
# and shrink (columns) on the target rows.
ref_near_losses <- function(X, w, base, multipliers, shrinks, targets, k,
                            groups = ref_groups(X)) {
  D <- ref_dist2(X, X, w)
  nearest <- vapply(targets, function(i) sqrt(min(D[i, groups != groups[i]])), 0)
  grid <- c(multipliers * median(nearest), Inf)
  avg <- vapply(grid, function(h) vapply(targets, function(i)
    ref_near_average(D[i, ], base, groups, groups[i], h, k), 0), numeric(length(targets)))
  losses <- vapply(shrinks, function(a)
    colMeans((base[targets] - ((1 - a) * avg + a * mean(base)))^2), numeric(length(grid)))
  list(grid = grid, losses = matrix(losses, length(grid)))
}

# Deterministic local-model data (local_data(), twins included) whose noise
# grows with the first input.
local_adaptive_data <- function(n = 450) {
  d <- local_data(n)
  i <- seq_along(d$y)
  d$y <- d$y + (0.05 + 0.6 * (d$X[, 1] + 1.3)) * cos(5.3 * i)
  d
}
