# Monotone transforms of skewed input columns, applied before the centring
# and scaling. A column whose values crowd at one end is measured in
# standard deviations that its tail inflates, so the rows of the crowd lie
# close together even where the response changes fast there; the search can
# then end at a long length scale with a tiny nugget, a near-polynomial
# interpolation whose mean swings between the rows. Ranks spread the values
# evenly; new values are placed by interpolation between the training
# values, and beyond them linearly, so that distances keep growing with the
# raw distance.

transform_kinds <- c("none", "rank", "auto")

check_transform <- function(transform) {
  if (!is.character(transform) || length(transform) != 1L || is.na(transform) ||
      !transform %in% transform_kinds) {
    stop(sprintf("'transform' must be one of \"%s\"",
                 paste(transform_kinds, collapse = "\", \"")), call. = FALSE)
  }
  transform
}

# Columns worth a rank transform: scaled, with enough distinct values to
# have a shape, and skewed (sample skewness beyond 1 in either direction).
skewed_columns <- function(X, which) {
  ok <- vapply(seq_len(ncol(X)), function(j) {
    x <- X[, j]
    if (!which[j] || length(unique(x)) < 5L) return(FALSE)
    s <- stats::sd(x)
    if (!is.finite(s) || s == 0) return(FALSE)
    abs(mean(((x - mean(x)) / s)^3)) > 1
  }, NA)
  stats::setNames(ok, colnames(X))
}

# Knots of the rank transform of one column: its distinct values and their
# mid-ranks on (0, 1); the slope beyond the ends is the column's average one.
rank_knots <- function(x) {
  knots <- sort(unique(x))
  count <- tabulate(match(x, knots))
  mid <- (cumsum(count) - count / 2) / length(x)
  list(knots = knots, ranks = mid,
       slope = (mid[length(mid)] - mid[1L]) / (knots[length(knots)] - knots[1L]))
}

rank_map <- function(x, k) {
  out <- stats::approx(k$knots, k$ranks, xout = x, rule = 2, ties = "ordered")$y
  lo <- which(x < k$knots[1L])
  hi <- which(x > k$knots[length(k$knots)])
  out[lo] <- k$ranks[1L] - (k$knots[1L] - x[lo]) * k$slope
  out[hi] <- k$ranks[length(k$ranks)] + (x[hi] - k$knots[length(k$knots)]) * k$slope
  out
}

# Inverse of rank_map(), for the inputs the fit's model frame shows.
rank_unmap <- function(r, k) {
  out <- stats::approx(k$ranks, k$knots, xout = r, rule = 2, ties = "ordered")$y
  lo <- which(r < k$ranks[1L])
  hi <- which(r > k$ranks[length(k$ranks)])
  out[lo] <- k$knots[1L] - (k$ranks[1L] - r[lo]) / k$slope
  out[hi] <- k$knots[length(k$knots)] + (r[hi] - k$ranks[length(k$ranks)]) / k$slope
  out
}

# One entry per column: NULL, or the knots of its rank transform. NULL when
# no column is transformed.
input_transform <- function(X, which) {
  if (!any(which)) return(NULL)
  out <- vector("list", ncol(X))
  names(out) <- colnames(X)
  for (j in which(which)) out[j] <- list(rank_knots(X[, j]))
  out
}

apply_transform <- function(X, transform) {
  if (is.null(transform)) return(X)
  for (j in which(!vapply(transform, is.null, NA))) {
    # missing and infinite values stay as they are, for prediction to report
    ok <- is.finite(X[, j])
    X[ok, j] <- rank_map(X[ok, j], transform[[j]])
  }
  X
}

unapply_transform <- function(X, transform) {
  if (is.null(transform)) return(X)
  for (j in which(!vapply(transform, is.null, NA))) X[, j] <- rank_unmap(X[, j], transform[[j]])
  X
}

# The transforms a fit tries: none, the rank transform of the skewed scaled
# columns, or both (when any column is skewed).
transform_candidates <- function(X, scaled, transform) {
  if (transform == "none") return(list(NULL))
  skewed <- skewed_columns(X, scaled)
  if (!any(skewed)) return(list(NULL))
  ranked <- input_transform(X, skewed)
  if (transform == "rank") list(ranked) else list(NULL, ranked)
}

# A stored transform: absent (fits made without one), or per column NULL or
# knots and ranks that increase together, with a positive slope beyond them.
valid_transform <- function(transform, p) {
  if (is.null(transform)) return(TRUE)
  if (!is.list(transform) || length(transform) != p) return(FALSE)
  all(vapply(transform, function(k) {
    if (is.null(k)) return(TRUE)
    is.list(k) && is.numeric(k$knots) && is.numeric(k$ranks) && is.numeric(k$slope) &&
      length(k$knots) >= 2L && length(k$knots) == length(k$ranks) && length(k$slope) == 1L &&
      all(is.finite(c(k$knots, k$ranks, k$slope))) && k$slope > 0 &&
      all(diff(k$knots) > 0) && all(diff(k$ranks) > 0)
  }, NA))
}
