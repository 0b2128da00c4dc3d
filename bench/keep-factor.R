# What a kept factor saves: for exact fits of n borehole rows (8 inputs,
# noise sd 2), the default fit's time beside the time of intervals for n/10
# new rows, for the jackknife ("prediction"), the band and se.fit alone:
# the first call on the fit as tpx() returned it (which keeps the factor of
# its final statistics), and on a copy with an empty store (as a fit read
# back from a file, or one made before factors were kept) its first call,
# which factorises and keeps the factor, and a second call, which uses it.
# One thread; CPU and wall seconds side by side in one run.
#   R_LIBS=$PWD/.Rlib nice -n 10 Rscript --vanilla bench/keep-factor.R [n ...]
# (default n = 2000 6000). Writes bench/results/keep-factor-<n>-<n>.md.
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
    # the fit's own store already holds its factor; the jackknife types add
    # the tie groups' operators on their first call, so each type has a copy
    as_fitted <- fit
    as_fitted$interval_factor <- TPX:::new_factor_store()
    TPX:::adopt_factor(as_fitted$interval_factor,
                       structure(list(), interval_factor = get("factor", fit$interval_factor)))
    fitted <- clock(types[[type]](as_fitted, dat$X_test))
    own <- fit
    own$interval_factor <- TPX:::new_factor_store()  # an empty store of its own
    first <- clock(a <- suppressMessages(types[[type]](own, dat$X_test)))
    second <- clock(b <- types[[type]](own, dat$X_test))
    stopifnot(identical(a, b))
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, rows = nrow(dat$X_test), type = type,
      fit_cpu = fit_time[["cpu"]], fit_wall = fit_time[["elapsed"]],
      fitted_cpu = fitted[["cpu"]], fitted_wall = fitted[["elapsed"]],
      first_cpu = first[["cpu"]], first_wall = first[["elapsed"]],
      second_cpu = second[["cpu"]], second_wall = second[["elapsed"]],
      fitted_ratio = fitted[["cpu"]] / fit_time[["cpu"]],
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
        paste("| n | new rows | type | fit CPU s (wall) | first call after tpx() CPU s (wall) |",
              "empty store: first call | second call | after tpx() / fit | first / fit | second / fit |"),
        "|---|---|---|---|---|---|---|---|---|---|",
        sprintf("| %d | %d | %s | %s (%s) | %s (%s) | %s (%s) | %s (%s) | %s | %s | %s |", res$n,
                res$rows, res$type, fmt(res$fit_cpu), fmt(res$fit_wall), fmt(res$fitted_cpu),
                fmt(res$fitted_wall), fmt(res$first_cpu), fmt(res$first_wall),
                fmt(res$second_cpu), fmt(res$second_wall),
                formatC(res$fitted_ratio, format = "f", digits = 3),
                formatC(res$first_ratio, format = "f", digits = 3),
                formatC(res$second_ratio, format = "f", digits = 3)))
writeLines(md, file.path("bench", "results", sprintf("keep-factor-%s.md", paste(sizes, collapse = "-"))))
cat(md, sep = "\n")
