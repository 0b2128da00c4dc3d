# Peak memory of a default fit and of a prediction with intervals, each read
# as VmHWM in a fresh R process, against the package's own estimate of the
# peak (what a fit is refused by). Borehole data with noise, default tpx();
# the prediction reloads the fit from disk in its own process and predicts
# 1,000 new rows with interval = "prediction". Figures are in MiB and in
# units of n^2 doubles above the process's baseline (R, the package and the
# data, read before anything large is allocated).
#
# Then a fit too large for the memory it may use is refused at once, with a
# message in GiB that says how many rows would fit: a child R under a 6 GB
# address-space limit (ulimit -v), with the seconds to the error.
#
# Run from the package root after `make install`:
#   R_LIBS=$PWD/.Rlib Rscript --vanilla bench/memory.R
# `used` is the peak above that baseline (the fit object included, for a
# prediction); `own` what the call itself allocates (beyond the fit object it
# reads), which is what the estimate predicts and refusals compare with the
# memory available.
# Environment: TPX_BENCH_N (default "1000,2000,4000"; add 10000 on an idle
# machine), TPX_BENCH_KEEP (default "TRUE,FALSE": keep_matrix), TPX_BENCH_REFUSE (rows of the refusal check, default 20000,
# "none" to skip), TPX_BENCH_LIMIT_KIB (default 6000000).
source(file.path("bench", "helpers.R"))

n2_units <- function(mib, n) mib * 2^20 / (8 * as.numeric(n)^2)

case <- current_case()
if (!is.null(case)) {
  suppressPackageStartupMessages(library(TPX))
  d <- bench_data(case$n)
  keep <- !isFALSE(case$keep_matrix)
  estimate <- TPX:::tpx_memory_estimate_cpp(case$n, ncol(d$X), case$what, keep)
  base <- proc_mib()
  if (case$what == "fit") {
    t <- clock(fit <- tpx(d$X, d$y, keep_matrix = keep))
    peak <- proc_mib()
    size <- as.numeric(utils::object.size(fit)) / 2^20
    saveRDS(fit, case$file, compress = FALSE)
    rm(fit)
  } else {
    fit <- readRDS(case$file)
    loaded <- proc_mib()
    t <- clock(pr <- predict(fit, d$X_test, interval = "prediction"))
    peak <- proc_mib()
    size <- NA_real_
  }
  # the estimate counts what a call allocates beyond the fit object it reads
  finish_case(list(seconds = t[["elapsed"]], base = base, peak = peak,
                   own = peak - if (case$what == "fit") base else loaded,
                   estimate = estimate / 2^20, size = size))
}

sizes <- env_ints("TPX_BENCH_N", c(1000L, 2000L, 4000L))
keeps <- as.logical(strsplit(Sys.getenv("TPX_BENCH_KEEP", "TRUE,FALSE"), ",")[[1]])
rows <- list()
for (n in sizes) {
  for (keep in keeps) {
    file <- tempfile("fit", fileext = ".rds")
    for (what in c("fit", "predict")) {
      r <- run_case("bench/memory.R", list(n = n, what = what, keep_matrix = keep, file = file))
      if (!is.null(r$error)) {
        cat(sprintf("n = %d %s: %s\n", n, what, r$error))
        break
      }
      used <- r$peak - r$base
      rows[[length(rows) + 1L]] <- data.frame(
        n = n, what = what, keep_matrix = keep, seconds = round(r$seconds, 1),
        base_MiB = round(r$base), peak_MiB = round(r$peak), used_MiB = round(used),
        used_n2 = round(n2_units(used, n), 2), own_n2 = round(n2_units(r$own, n), 2),
        estimate_n2 = round(n2_units(r$estimate, n), 2),
        estimate_over_own = round(r$estimate / r$own, 2),
        object_n2 = round(n2_units(r$size, n), 3))
      print(rows[[length(rows)]], row.names = FALSE)
    }
    unlink(file)
  }
}
if (length(rows)) {
  cat("\n", markdown_table(do.call(rbind, rows)), sep = "\n")
  cat("\n")
}

refuse <- env_ints("TPX_BENCH_REFUSE", 20000L)
if (length(refuse) == 1L && !is.na(refuse)) {
  limit_kib <- Sys.getenv("TPX_BENCH_LIMIT_KIB", "6000000")
  child <- tempfile("tpx-memory-", fileext = ".R")
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(TPX))",
    sprintf("i <- seq_len(%d)", refuse),
    "X <- cbind(sin(0.37 * i), cos(1.3 * i), sin(0.011 * i))",
    "y <- sin(2 * X[, 1]) + X[, 2] * X[, 3]",
    "t0 <- proc.time()[['elapsed']]",
    "msg <- tryCatch({ tpx(X, y); 'fitted' }, error = conditionMessage)",
    "cat(sprintf('%.2f\\t%s\\n', proc.time()[['elapsed']] - t0, msg))"
  ), child)
  rscript <- file.path(R.home("bin"), "Rscript")
  out <- system(sprintf("ulimit -v %s && %s --vanilla %s", limit_kib, shQuote(rscript),
                        shQuote(child)), intern = TRUE)
  unlink(child)
  cat(sprintf("n = %d under ulimit -v %s KiB\n", refuse, limit_kib))
  cat(out, sep = "\n")
}
