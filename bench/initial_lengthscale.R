# Seconds for one whole initial length-scale estimation (tree builds, queries
# and at most 100 MMA evaluations) at p = 8.
# Run from the package root after `make install`:
#   R_LIBS=$PWD/.Rlib Rscript --vanilla bench/initial_lengthscale.R
suppressPackageStartupMessages(library(TPX))
si <- sessionInfo()
cat("BLAS:  ", si$BLAS, "\nLAPACK:", si$LAPACK, "\n")

p <- 8
for (n in c(1000, 5000, 20000)) {
  i <- seq_len(n)
  X <- sapply(seq_len(p), function(j) sin(0.37 * i * j + j) + 0.2 * cos(1.7 * i / j))
  y <- sin(2 * X[, 1]) + X[, 2] * X[, 3] + 0.1 * cos(7 * i)
  for (noise in c(TRUE, FALSE)) {
    secs <- system.time(
      res <- TPX:::initial_lengthscale_cpp(X, y, NA, TRUE, noise, NA)
    )[["elapsed"]]
    cat(sprintf("n = %5d  p = %d  noise = %-5s  %7.2f s  theta = %.4g\n",
                n, p, noise, secs, res$theta))
  }
}
