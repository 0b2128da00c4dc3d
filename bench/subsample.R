# The accuracy and time of the subsample search (tpx_control(subsample =))
# against the full search, on the data of bench/run.R (borehole, p = 8,
# noise sd 2): fit seconds with and without the cross-fitted scores, held-out
# RMSE and the 90% jackknife interval's coverage on 1000 held-out rows
# (noisy responses). One thread. Not part of CI.
#
# Usage (from the package root, TPX installed in R_LIBS):
#   Rscript --vanilla bench/subsample.R [n ...]     (default 1000)
source(file.path("bench", "helpers.R"))
suppressPackageStartupMessages(library(TPX))
options(tpx.threads = 1L)
sizes <- as.integer(commandArgs(trailingOnly = TRUE))
if (!length(sizes)) sizes <- 1000L

rows <- list()
for (n in sizes) {
  d <- bench_data(n)
  noisy <- d$y_test + stats::rnorm(length(d$y_test), sd = 2)
  settings <- list(full = tpx_control(), `subsample n/4` = tpx_control(subsample = n %/% 4),
                   `subsample n/2` = tpx_control(subsample = n %/% 2))
  for (name in names(settings)) for (calibrate in c(FALSE, TRUE)) {
    secs <- clock(fit <- tpx(d$X, d$y, control = settings[[name]], calibrate = calibrate))
    pr <- predict(fit, d$X_test, interval = "prediction", level = 0.9)
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, search = name, calibrate = calibrate, seconds = round(secs[["elapsed"]], 2),
      `cpu s` = round(secs[["cpu"]], 2), `held-out RMSE` = round(rmse(pr[, "fit"], d$y_test), 4),
      `90% coverage` = round(mean(noisy >= pr[, "lwr"] & noisy <= pr[, "upr"]), 3),
      check.names = FALSE)
    message(sprintf("[subsample] n = %d %s calibrate = %s: %.1f s", n, name, calibrate,
                    secs[["elapsed"]]))
  }
}
table <- do.call(rbind, rows)
info <- linalg_info()
out <- c(sprintf("# Subsample search, %s BLAS, %s path, 1 thread, %s", blas_label(info$BLAS),
                 info$linalg, format(Sys.time(), "%Y-%m-%d %H:%M")), "",
         markdown_table(table))
dir.create(file.path("bench", "results"), showWarnings = FALSE)
writeLines(out, file.path("bench", "results", "subsample.md"))
writeLines(out)
