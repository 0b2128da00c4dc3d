# The default search on large data against the full search (tpx_control(
# subsample = Inf)) on the data of bench/run.R (borehole, p = 8, noise sd 2):
# calibrated fit seconds (wall and CPU), the search the fit ran, held-out
# RMSE and the coverage of the 90% interval = "prediction" on 1000 held-out
# rows (noisy responses). One thread unless TPX_THREADS says otherwise. Each
# row is written as soon as it is measured. Not part of CI.
#
# Usage (from the package root, TPX installed in R_LIBS):
#   Rscript --vanilla bench/large.R [case ...]
# where a case is "default:n" or "full:n" (default: default:2000 full:2000
# default:3000 full:3000 default:5000).
source(file.path("bench", "helpers.R"))
suppressPackageStartupMessages(library(TPX))
threads <- env_ints("TPX_THREADS", 1L)
options(tpx.threads = threads)
cases <- commandArgs(trailingOnly = TRUE)
if (!length(cases)) {
  cases <- c("default:2000", "full:2000", "default:3000", "full:3000", "default:5000")
}

info <- linalg_info()
dir.create(file.path("bench", "results"), showWarnings = FALSE)
out_file <- file.path("bench", "results", "large.md")
header <- c(sprintf("# Large data: default vs full search, %s BLAS, %s path, %d thread(s), %s",
                    blas_label(info$BLAS), info$linalg, threads,
                    format(Sys.time(), "%Y-%m-%d %H:%M")),
            "(wall seconds on a machine shared with other work; CPU seconds are steadier)", "")
writeLines(header, out_file)
rows <- list()
for (case in cases) {
  parts <- strsplit(case, ":", fixed = TRUE)[[1]]
  n <- as.integer(parts[2])
  control <- if (parts[1] == "full") tpx_control(subsample = Inf) else tpx_control()
  d <- bench_data(n)
  set.seed(n)  # the same noisy held-out responses for both searches
  noisy <- d$y_test + stats::rnorm(length(d$y_test), sd = 2)
  secs <- clock(fit <- tpx(d$X, d$y, control = control))
  pr <- predict(fit, d$X_test, interval = "prediction", level = 0.9)
  s <- fit$search
  rows[[length(rows) + 1L]] <- data.frame(
    n = n, search = parts[1],
    ran = if (is.null(s$subsample)) sprintf("full, %d evals", as.integer(s$evaluations)) else
      sprintf("subsample %d, then %d evals on all", s$subsample, as.integer(s$evaluations)),
    seconds = round(secs[["elapsed"]], 1), `cpu s` = round(secs[["cpu"]], 1),
    `held-out RMSE` = round(rmse(pr[, "fit"], d$y_test), 4),
    `90% coverage` = round(mean(noisy >= pr[, "lwr"] & noisy <= pr[, "upr"]), 3),
    check.names = FALSE)
  message(sprintf("[large] %s: %.1f s", case, secs[["elapsed"]]))
  writeLines(c(header, markdown_table(do.call(rbind, rows))), out_file)
}
writeLines(readLines(out_file))
