# Deterministic data with one right-skewed input (skewness about 1.4) on
# whose log scale the response is smooth, and one symmetric input.
skewed_data <- function(n = 60) {
  i <- seq_len(n)
  x1 <- exp(6 * sin(0.9 * i)^4)
  x2 <- cos(1.7 * i)
  data.frame(x1 = x1, x2 = x2, y = 2 * sin(0.5 * log(x1)) + x2 + 0.05 * cos(5 * i))
}

# The rank transform in plain R: mid-ranks on (0, 1) at the training values,
# straight lines between them, and the average slope beyond them.
rank_reference <- function(train, x) {
  r <- (rank(train, ties.method = "average") - 0.5) / length(train)
  kn <- sort(unique(train))
  rk <- r[match(kn, train)]
  slope <- (rk[length(rk)] - rk[1]) / (kn[length(kn)] - kn[1])
  vapply(x, function(z) {
    if (z < kn[1]) return(rk[1] - (kn[1] - z) * slope)
    if (z > kn[length(kn)]) return(rk[length(rk)] + (z - kn[length(kn)]) * slope)
    j <- findInterval(z, kn)
    if (kn[j] == z) return(rk[j])
    rk[j] + (z - kn[j]) * (rk[j + 1] - rk[j]) / (kn[j + 1] - kn[j])
  }, 0)
}
