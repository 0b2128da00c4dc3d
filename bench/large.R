# The default search on large data against the full search (tpx_control(
# subsample = Inf)): calibrated fit seconds (wall and CPU), the peak resident
# memory of the fit and its prediction (VmHWM), the search the fit ran,
# held-out RMSE and the coverage of the 90% interval = "prediction" on 1000
# held-out rows. Borehole (p = 8, noise sd 2; the data of bench/run.R, noisy
# held-out responses) or a data set of bench/functions.R (piston, otl:
# noise-free, fitted with noise = TRUE). One thread unless TPX_THREADS says
# otherwise. Each row is written as soon as it is measured; run cases in
# separate processes for peaks of their own (TPX_LARGE_APPEND=1 adds to the
# table instead of starting it). Not part of CI.
#
# Usage (from the package root, TPX installed in R_LIBS):
#   Rscript --vanilla bench/large.R [case ...]
# where a case is "default:n", "full:n" or either with ":dataset" appended
# (default: default:2000 full:2000 default:3000 full:3000 default:5000).
source(file.path("bench", "helpers.R"))
source(file.path("bench", "functions.R"))
suppressPackageStartupMessages(library(TPX))
threads <- env_ints("TPX_THREADS", 1L)
options(tpx.threads = threads)
cases <- commandArgs(trailingOnly = TRUE)
if (!length(cases)) {
  cases <- c("default:2000", "full:2000", "default:3000", "full:3000", "default:5000")
}
append <- identical(Sys.getenv("TPX_LARGE_APPEND"), "1")
# TPX_ISA=baseline (or avx2, avx512) forces a build of the kernels
if (nzchar(Sys.getenv("TPX_ISA"))) options(tpx.isa = Sys.getenv("TPX_ISA"))

info <- linalg_info()
dir.create(file.path("bench", "results"), showWarnings = FALSE)
out_file <- file.path("bench", "results", "large.md")
header <- c(sprintf("# Large data: default vs full search, %s BLAS, %s path, %s kernels, %d thread(s), %s",
                    blas_label(info$BLAS), info$linalg, tpx_sitrep()$isa, threads,
                    format(Sys.time(), "%Y-%m-%d %H:%M")),
            "(wall seconds on a machine shared with other work; CPU seconds are steadier)", "")
csv_file <- file.path("bench", "results", "large.csv")
rows <- if (append && file.exists(csv_file)) {
  old <- utils::read.csv(csv_file, check.names = FALSE)
  lapply(seq_len(nrow(old)), function(i) old[i, , drop = FALSE])
} else list()
for (case in cases) {
  parts <- strsplit(case, ":", fixed = TRUE)[[1]]
  n <- as.integer(parts[2])
  set_name <- if (length(parts) > 2) parts[3] else "borehole"
  control <- if (parts[1] == "full") tpx_control(subsample = Inf) else tpx_control()
  if (set_name == "borehole") {
    d <- bench_data(n)
    set.seed(n)  # the same noisy held-out responses for both searches
    observed <- d$y_test + stats::rnorm(length(d$y_test), sd = 2)
  } else {
    sp <- bench_split(bench_datasets[[set_name]], n, 1000L, seed = n)
    d <- list(X = sp$x, y = sp$y, X_test = sp$x_test, y_test = sp$y_test)
    observed <- sp$y_test
  }
  gc()
  reset_peak()
  secs <- clock(fit <- tpx(d$X, d$y, control = control))
  pr <- predict(fit, d$X_test, interval = "prediction", level = 0.9)
  peak <- proc_mib("VmHWM") / 1024
  s <- fit$search
  rows[[length(rows) + 1L]] <- data.frame(
    data = set_name, n = n, search = parts[1], kernels = fit$linalg$isa, threads = threads,
    ran = if (is.null(s$subsample)) sprintf("full, %d evals", as.integer(s$evaluations)) else
      sprintf("subsample %d, then %d evals on all", s$subsample, as.integer(s$evaluations)),
    seconds = round(secs[["elapsed"]], 1), `cpu s` = round(secs[["cpu"]], 1),
    `held-out RMSE` = signif(rmse(pr[, "fit"], d$y_test), 4),
    `90% coverage` = round(mean(observed >= pr[, "lwr"] & observed <= pr[, "upr"]), 3),
    `peak GiB` = round(peak, 2), `n^2 doubles` = round(peak * 2^30 / (8 * n^2), 2),
    check.names = FALSE)
  message(sprintf("[large] %s: %.1f s", case, secs[["elapsed"]]))
  all_rows <- do.call(rbind, rows)
  utils::write.csv(all_rows, csv_file, row.names = FALSE)
  writeLines(c(header, markdown_table(all_rows)), out_file)
}
writeLines(readLines(out_file))
