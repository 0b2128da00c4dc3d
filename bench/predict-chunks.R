# Peak memory and time of predict() on many new rows, by chunk size.
# Usage: Rscript bench/predict-chunks.R <chunk_size|auto> [interval]
# Run once per setting: the peak resident size (VmHWM) covers the whole
# process, native allocations included.
suppressPackageStartupMessages(library(TPX))
source(file.path("bench", "helpers.R"))
args <- commandArgs(trailingOnly = TRUE)
chunk <- if (length(args) < 1 || args[1] == "auto") NULL else as.numeric(args[1])
interval <- if (length(args) < 2) "jackknife" else args[2]

n <- 400; m <- 20000; p <- 4
grid <- function(k, off) {
  i <- seq_len(k) + off
  sapply(seq_len(p), function(j) sin(0.37 * i * j + j) + 0.5 * cos(0.11 * i + j))
}
X <- grid(n, 0)
y <- sin(3 * X[, 1]) + X[, 2]^2 + 0.1 * cos(17 * seq_len(n))
fit <- tpx(X, y, theta = 1, fit_theta = FALSE, nugget = 0.01)
new <- grid(m, n)
before <- proc_mib("VmHWM")
t <- elapsed(res <- predict(fit, new, interval = interval, chunk_size = chunk))
cat(sprintf("n = %d, m = %d, interval = %s, chunk_size = %s: %.2f s, peak RSS %.0f MB (%.0f MB before predict)\n",
            n, m, interval, if (is.null(chunk)) "auto" else format(chunk), t, proc_mib("VmHWM"), before))
cat("BLAS:", sessionInfo()$BLAS, "\n")
# Figures measured (reference BLAS, 2 shared cores), n = 400, m = 20000,
# jackknife: auto chunks (10486 rows) 14.3 s, peak 250 MB; chunk_size 1000
# 12.4 s, peak 99 MB; one chunk of 20000 rows 10.5 s, peak 269 MB; 89 MB
# before predicting.
