# Prediction speed and memory: n = 2000 training rows, p = 8, m = 10000 new
# rows, interval types 0 and 4. Each case runs in a fresh Rscript so that the
# peak resident size (VmHWM) belongs to that case alone.
# Usage (from the package root, after `make install`):
#   R_LIBS=$PWD/.Rlib Rscript bench/predict.R
source(file.path("bench", "helpers.R"))
n <- 2000L; p <- 8L; m <- 10000L

case <- Sys.getenv("TPX_BENCH_CASE")
if (nzchar(case)) {
  suppressPackageStartupMessages(library(TPX))
  type <- as.integer(case)
  # deterministic inputs; the fit object carries everything prediction
  # reads, so no part of it is rebuilt
  X <- matrix(sin(seq_len(n * p) * 0.37) + cos(seq_len(n * p) * 0.011), n, p)
  y <- sin(X[, 1] * 2) + rowSums(X^2) / p
  newdata <- matrix(sin(seq_len(m * p) * 0.53 + 1), m, p)
  w <- rep(1 / p, p); theta <- 0.7; q <- p / 2; nugget <- 1e-3
  s <- theta^(2 * q)
  Xw <- sweep(X, 2, sqrt(w), "*")
  R <- (1 + as.matrix(dist(Xw))^2 / theta^2)^(-q)
  diag(R) <- 1 + nugget
  d <- s / (rowSums(R) - diag(R))
  Rd <- drop(R %*% d)
  U <- chol(R)
  Ri <- chol2inv(U)
  dInv <- diag(Ri)
  col <- function(x) matrix(x, ncol = 1)
  fit <- list(w = w, theta = theta, nugget = nugget, q = q, noise = TRUE,
              LOO_pred = col(y), scores = col(abs(cos(seq_len(n))) + 0.5), R = R,
              d = col(d), Rd = col(Rd), dInv = col(dInv),
              v = col(backsolve(U, forwardsolve(t(U), y * Rd))),
              b = col(rowSums(Ri * t(y * R))), Xw_train = Xw, mu = 0,
              X_train = X, y_train = col(y), p = p)
  rm(Ri, U)
  invisible(gc())
  rss_before <- proc_mib("VmRSS")
  # the peak that follows is the prediction's alone
  reset_peak()
  t <- elapsed(res <- TPX:::tpx_predict_cpp(fit, newdata, 0.1, type, 1))
  hwm <- proc_mib("VmHWM")
  cat(sprintf("type %d: %.2f s, peak RSS %.0f MiB (RSS before the call %.0f MiB, so the call added up to %.0f MiB); finite means: %d of %d\n",
              type, t, hwm, rss_before, hwm - rss_before, sum(is.finite(res$mean)), m))
  quit(save = "no")
}

info <- linalg_info()
cat(sprintf("%s\nBLAS:   %s\nLAPACK: %s\n", info$R, info$BLAS, info$LAPACK))
cat(sprintf("n = %d, p = %d, m = %d\n", n, p, m))
rscript <- file.path(R.home("bin"), "Rscript")
for (type in c(0L, 4L)) {
  out <- system2(rscript, c("--vanilla", "bench/predict.R"),
                 env = c(sprintf("TPX_BENCH_CASE=%d", type),
                         sprintf("R_LIBS=%s", Sys.getenv("R_LIBS"))), stdout = TRUE)
  cat(out, sep = "\n")
}
