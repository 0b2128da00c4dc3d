# What a kept factor saves: for exact fits of n borehole rows (8 inputs,
# noise sd 2), the default fit's time beside the time of intervals for n/10
# new rows, on the first call (which factorises the kernel matrix and keeps
# the factor) and on a second call (which uses it), for the jackknife
# ("prediction"), the band and se.fit alone. Every type starts from an empty
# store, so each first call pays its own factorisation. One thread; CPU and
# wall seconds side by side in one run.
#   R_LIBS=$PWD/.Rlib nice -n 10 Rscript --vanilla bench/keep-factor.R [n ...]
# (default n = 2000 6000). Writes bench/results/keep-factor.md.
args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args)) as.integer(args) else c(2000L, 6000L)
suppressPackageStartupMessages(library(TPX))
options(tpx.threads = 1L)
source(file.path("bench", "helpers.R"))

info <- linalg_info()
header <- c(sprintf("R: %s; BLAS: %s; path %s, 1 thread; load average %s", info$R, info$BLAS,
                    getOption("tpx.linalg"), paste(readLines("/proc/loadavg"), collapse = " ")))
cat(header, sep = "\n")

types <- list(
  prediction = function(fit, new) predict(fit, new, interval = "prediction", level = 0.9),
  band = function(fit, new) predict(fit, new, interval = "band", level = 0.9),
  se.fit = function(fit, new) predict(fit, new, se.fit = TRUE)
)
rows <- list()
for (n in sizes) {
  dat <- bench_data(n, m_test = n %/% 10L)
  fit_time <- clock(fit <- tpx(dat$X, dat$y))
  cat(sprintf("n = %d: fit %.1f s CPU, %.1f s wall\n", n, fit_time[["cpu"]], fit_time[["elapsed"]]))
  for (type in names(types)) {
    own <- fit
    own$interval_factor <- TPX:::new_factor_store()  # an empty store of its own
    first <- clock(a <- suppressMessages(types[[type]](own, dat$X_test)))
    second <- clock(b <- types[[type]](own, dat$X_test))
    stopifnot(identical(a, b))
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, rows = nrow(dat$X_test), type = type,
      fit_cpu = fit_time[["cpu"]], fit_wall = fit_time[["elapsed"]],
      first_cpu = first[["cpu"]], first_wall = first[["elapsed"]],
      second_cpu = second[["cpu"]], second_wall = second[["elapsed"]],
      first_ratio = first[["cpu"]] / fit_time[["cpu"]],
      second_ratio = second[["cpu"]] / fit_time[["cpu"]])
    print(utils::tail(rows[[length(rows)]], 1), digits = 3, row.names = FALSE)
  }
  rm(fit, own)
  invisible(gc())
}
res <- do.call(rbind, rows)
fmt <- function(x) formatC(x, format = "f", digits = 2)
md <- c("# Kept factor: interval prediction for n/10 new rows against the fit", "",
        header, "",
        "| n | new rows | type | fit CPU s (wall) | first call CPU s (wall) | second call CPU s (wall) | first / fit | second / fit |",
        "|---|---|---|---|---|---|---|---|",
        sprintf("| %d | %d | %s | %s (%s) | %s (%s) | %s (%s) | %s | %s |", res$n, res$rows, res$type,
                fmt(res$fit_cpu), fmt(res$fit_wall), fmt(res$first_cpu), fmt(res$first_wall),
                fmt(res$second_cpu), fmt(res$second_wall),
                formatC(res$first_ratio, format = "f", digits = 3),
                formatC(res$second_ratio, format = "f", digits = 3)))
writeLines(md, file.path("bench", "results", "keep-factor.md"))
cat(md, sep = "\n")
