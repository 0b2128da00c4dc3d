# The borehole function: water flow through a borehole, 8 inputs, a standard
# test function for surrogate models. Inputs are given on the unit cube and
# mapped to their physical ranges here.
borehole_ranges <- rbind(
  rw = c(0.05, 0.15), r = c(100, 50000), Tu = c(63070, 115600), Hu = c(990, 1110),
  Tl = c(63.1, 116), Hl = c(700, 820), L = c(1120, 1680), Kw = c(9855, 12045)
)

borehole <- function(U) {
  x <- sweep(sweep(U, 2, borehole_ranges[, 2] - borehole_ranges[, 1], "*"), 2,
             borehole_ranges[, 1], "+")
  rw <- x[, 1]; r <- x[, 2]; Tu <- x[, 3]; Hu <- x[, 4]
  Tl <- x[, 5]; Hl <- x[, 6]; L <- x[, 7]; Kw <- x[, 8]
  lr <- log(r / rw)
  2 * pi * Tu * (Hu - Hl) / (lr * (1 + 2 * L * Tu / (lr * rw^2 * Kw) + Tu / Tl))
}
