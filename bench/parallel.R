# Speed-up of predict(..., parallel = TRUE) from 1 to 2 future workers:
# jackknife intervals for m = 100,000 new rows of the borehole function from
# a fit on n = 500 rows. Every worker and the main process are held to one
# BLAS and OpenMP thread, so the workers are the only parallelism.
#
# Usage (from the package root, TPX installed in R_LIBS; `future` installed):
#   Rscript --vanilla bench/parallel.R
#   bash bench/openblas.sh bench/parallel.R        # with OpenBLAS
# Settings: TPX_PARALLEL_N (500), TPX_PARALLEL_M (100000),
#           TPX_PARALLEL_INTERVAL (jackknife).
source(file.path("bench", "helpers.R"))

# Threads are fixed when the BLAS loads: start again with them limited.
if (Sys.getenv("OPENBLAS_NUM_THREADS") != "1" || Sys.getenv("OMP_NUM_THREADS") != "1") {
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "bench/parallel.R"),
                    env = thread_env(1L))
  quit(save = "no", status = status)
}

suppressPackageStartupMessages(library(TPX))
if (!"parallel" %in% names(formals(TPX:::predict.tpx))) {
  cat("predict() of this TPX build has no 'parallel' argument, so there is no parallel",
      "prediction to measure yet; the script runs once predict(fit, newdata, parallel = TRUE)",
      "exists and spreads the new rows over the workers of future::plan().\n", sep = "\n")
  quit(save = "no")
}
if (!requireNamespace("future", quietly = TRUE)) stop("the 'future' package is needed")

n <- env_ints("TPX_PARALLEL_N", 500L)
m <- env_ints("TPX_PARALLEL_M", 100000L)
interval <- Sys.getenv("TPX_PARALLEL_INTERVAL", "jackknife")
threads_used <- set_tpx_threads(1L)
info <- linalg_info()

d <- bench_data(n, m_test = m)
fit_secs <- elapsed(fit <- tpx(d$X, d$y))
new <- d$X_test

time_plan <- function(label, workers, parallel) {
  if (workers > 0) future::plan(future::multisession, workers = workers)
  else future::plan(future::sequential)
  # start the workers and load TPX in them before the clock runs
  invisible(predict(fit, new[1:10, , drop = FALSE], interval = interval, parallel = parallel))
  t <- clock(res <- predict(fit, new, interval = interval, parallel = parallel))
  future::plan(future::sequential)
  list(label = label, workers = workers, t = t, res = res)
}
runs <- list(time_plan("parallel = FALSE", 0L, FALSE),
             time_plan("parallel = TRUE, 1 worker", 1L, TRUE),
             time_plan("parallel = TRUE, 2 workers", 2L, TRUE))

same <- vapply(runs[-1], function(r) isTRUE(all.equal(r$res, runs[[1]]$res, tolerance = 1e-12)),
               logical(1))
table <- data.frame(
  setting = vapply(runs, `[[`, "", "label"),
  seconds = sprintf("%.2f", vapply(runs, function(r) r$t[["elapsed"]], 0)),
  `main process cpu s` = sprintf("%.2f", vapply(runs, function(r) r$t[["cpu"]], 0)),
  `same result` = c("reference", ifelse(same, "yes", "NO")),
  check.names = FALSE)
cat(sprintf("Parallel prediction, %s BLAS (%s); %s; n = %d (fit %.1f s), m = %d, interval = %s, thread control: %s\n\n",
            blas_label(info$BLAS), info$BLAS, info$R, n, fit_secs, m, interval, threads_used))
cat(markdown_table(table), sep = "\n")
t <- vapply(runs, function(r) r$t[["elapsed"]], 0)
cat(sprintf("\nspeed-up from 1 to 2 workers: %.2f; 2 workers against no future: %.2f (%d cores)\n",
            t[2] / t[3], t[1] / t[3], info$cores))
