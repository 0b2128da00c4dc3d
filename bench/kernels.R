# The builds of the dense kernels and the thread count side by side: wall and
# CPU seconds of a fit (full search, calibrate = FALSE, so every evaluation
# is on all rows) for each usable build and 1 or 2 threads, the cases
# alternated in one process; plus the held-out RMSE and the leave-one-out
# RMSE the search ended at (rounding differences between builds steer the
# search to nearby ends, so these differ slightly).
# Not part of CI.
#
# Usage (from the package root, TPX installed in R_LIBS):
#   Rscript --vanilla bench/kernels.R [n] [threads, e.g. 1,2] [isa, e.g. baseline,avx2]
source(file.path("bench", "helpers.R"))
suppressPackageStartupMessages(library(TPX))
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.integer(args[1]) else 1000L
threads <- if (length(args) >= 2) as.integer(strsplit(args[2], ",")[[1]]) else 1:2
isas <- if (length(args) >= 3) strsplit(args[3], ",")[[1]] else tpx_sitrep()$usable_isas
d <- bench_data(n)
info <- linalg_info()
rows <- list()
for (th in threads) {
  for (isa in isas) {
    options(tpx.isa = isa, tpx.threads = th)
    secs <- clock(fit <- tpx(d$X, d$y, calibrate = FALSE, control = tpx_control(subsample = Inf)))
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, kernels = isa, threads = th, seconds = round(secs[["elapsed"]], 2),
      `cpu s` = round(secs[["cpu"]], 2), evaluations = fit$search$evaluations,
      `ms per evaluation` = round(1000 * secs[["elapsed"]] / fit$search$evaluations, 1),
      `LOO RMSE` = signif(sqrt(mean((d$y - fit$LOO_pred)^2)), 4),
      `held-out RMSE` = signif(rmse(predict(fit, d$X_test), d$y_test), 4),
      check.names = FALSE)
    message(sprintf("[kernels] %s, %d thread(s): %.1f s", isa, th, secs[["elapsed"]]))
  }
}
cat(sprintf("# Kernels and threads, n = %d, %s BLAS, %s path, %s\n\n", n, blas_label(info$BLAS),
            info$linalg, format(Sys.time(), "%Y-%m-%d %H:%M")))
cat(markdown_table(do.call(rbind, rows)), sep = "\n")
