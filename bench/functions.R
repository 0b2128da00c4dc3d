# Standard test functions for surrogate models, with their usual input
# ranges. Each takes a matrix U of points in the unit cube, one column per
# input, and maps it to the physical ranges first.

to_range <- function(U, ranges) {
  U <- as.matrix(U)
  stopifnot(ncol(U) == nrow(ranges))
  x <- sweep(sweep(U, 2, ranges[, 2] - ranges[, 1], "*"), 2, ranges[, 1], "+")
  colnames(x) <- rownames(ranges)
  x
}

# Borehole: water flow (m^3/yr) through a borehole, 8 inputs.
borehole_ranges <- rbind(
  rw = c(0.05, 0.15), r = c(100, 50000), Tu = c(63070, 115600), Hu = c(990, 1110),
  Tl = c(63.1, 116), Hl = c(700, 820), L = c(1120, 1680), Kw = c(9855, 12045)
)
borehole <- function(U) {
  x <- to_range(U, borehole_ranges)
  rw <- x[, 1]; r <- x[, 2]; Tu <- x[, 3]; Hu <- x[, 4]
  Tl <- x[, 5]; Hl <- x[, 6]; L <- x[, 7]; Kw <- x[, 8]
  lr <- log(r / rw)
  unname(2 * pi * Tu * (Hu - Hl) / (lr * (1 + 2 * L * Tu / (lr * rw^2 * Kw) + Tu / Tl)))
}

# OTL circuit: midpoint voltage (V) of an output transformerless push-pull
# circuit, 6 inputs.
otl_ranges <- rbind(
  Rb1 = c(50, 150), Rb2 = c(25, 70), Rf = c(0.5, 3), Rc1 = c(1.2, 2.5),
  Rc2 = c(0.25, 1.2), beta = c(50, 300)
)
otl <- function(U) {
  x <- to_range(U, otl_ranges)
  Rb1 <- x[, 1]; Rb2 <- x[, 2]; Rf <- x[, 3]; Rc1 <- x[, 4]; Rc2 <- x[, 5]; beta <- x[, 6]
  Vb1 <- 12 * Rb2 / (Rb1 + Rb2)
  bc <- beta * (Rc2 + 9)
  unname((Vb1 + 0.74) * bc / (bc + Rf) + 11.35 * Rf / (bc + Rf) +
           0.74 * Rf * bc / ((bc + Rf) * Rc1))
}

# Piston: cycle time (s) of a piston within a cylinder, 7 inputs.
piston_ranges <- rbind(
  M = c(30, 60), S = c(0.005, 0.020), V0 = c(0.002, 0.010), k = c(1000, 5000),
  P0 = c(90000, 110000), Ta = c(290, 296), T0 = c(340, 360)
)
piston <- function(U) {
  x <- to_range(U, piston_ranges)
  M <- x[, 1]; S <- x[, 2]; V0 <- x[, 3]; k <- x[, 4]; P0 <- x[, 5]; Ta <- x[, 6]; T0 <- x[, 7]
  A <- P0 * S + 19.62 * M - k * V0 / S
  V <- S / (2 * k) * (sqrt(A^2 + 4 * k * P0 * V0 * Ta / T0) - A)
  unname(2 * pi * sqrt(M / (k + S^2 * P0 * V0 * Ta / (T0 * V^2))))
}

# The benchmark data sets: function, input ranges, added noise sd and the
# fit's noise flag. OTL and piston are noise-free but fitted with the default
# noise = TRUE, as a user would.
bench_datasets <- list(
  borehole = list(f = borehole, ranges = borehole_ranges, sd = 2, noise = TRUE),
  borehole_exact = list(f = borehole, ranges = borehole_ranges, sd = 0, noise = FALSE),
  otl = list(f = otl, ranges = otl_ranges, sd = 0, noise = TRUE),
  piston = list(f = piston, ranges = piston_ranges, sd = 0, noise = TRUE)
)

# One split: n training and m held-out rows, uniform on the cube, with the
# data set's noise on both.
bench_split <- function(ds, n, m, seed) {
  set.seed(seed)
  p <- nrow(ds$ranges)
  U <- matrix(stats::runif((n + m) * p), n + m, p)
  x <- to_range(U, ds$ranges)
  y <- ds$f(U) + ds$sd * stats::rnorm(n + m)
  train <- seq_len(n)
  list(x = x[train, , drop = FALSE], y = y[train],
       x_test = x[-train, , drop = FALSE], y_test = y[-train])
}
