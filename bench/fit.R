# Fitting speed and memory on the borehole function, p = 8, for
# n = 250, 500, 1000, 2000, with noise TRUE and FALSE. Each case runs in a
# fresh Rscript so that the peak resident size (VmHWM) belongs to that case.
#
# The number of objective evaluations of the main search (grid + BOBYQA) is
# printed by the fitting routine only when it is compiled with
# -DTPX_COUNT_EVALUATIONS; this script installs such a build into
# bench/.Rlib-count (the counter itself costs nothing) and times that build.
#
# Usage (from the package root):
#   Rscript bench/fit.R [sizes...]       e.g. Rscript bench/fit.R 250 500
sizes <- as.integer(commandArgs(trailingOnly = TRUE))
if (length(sizes) == 0) sizes <- c(250L, 500L, 1000L, 2000L)
lib <- file.path("bench", ".Rlib-count")

case <- Sys.getenv("TPX_BENCH_CASE")
if (nzchar(case)) {
  parts <- strsplit(case, ",")[[1]]
  n <- as.integer(parts[1])
  noise <- as.logical(parts[2])
  suppressPackageStartupMessages(library(TPX))
  source(file.path("tools", "borehole.R"))
  p <- nrow(borehole_ranges)
  # Deterministic design in the unit cube (scrambled sines, no RNG).
  U <- matrix(sin(seq_len(n * p) * 12.9898 + 78.233) * 43758.5453 %% 1, n, p)
  U <- (U %% 1 + 1) %% 1
  y <- borehole(U)
  if (noise) y <- y + 2 * sin(seq_len(n) * 7.1)
  status <- function(key) {
    line <- grep(paste0("^", key), readLines("/proc/self/status"), value = TRUE)
    as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", line)) / 1024
  }
  invisible(gc())
  rss_before <- status("VmRSS")
  try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)  # reset the high-water mark
  out <- capture.output(
    t <- system.time(fit <- TPX:::tpx_fit_cpp(U, y, NA_real_, TRUE, noise, NA_real_, NA_real_,
                                               NA_real_, NA_real_))[["elapsed"]]
  )
  evals <- sub(".*: ", "", grep("objective evaluations", out, value = TRUE))
  cat(sprintf("n = %4d noise = %-5s %8.1f s  peak RSS %6.0f MiB (+%5.0f MiB over %3.0f MiB before)  evaluations %s  theta %.3g nugget %.3g LOO RMSE %.3g\n",
              n, noise, t, status("VmHWM"), status("VmHWM") - rss_before, rss_before,
              if (length(evals)) evals else "?", fit$theta, fit$nugget,
              sqrt(mean((y - fit$LOO_pred)^2))))
  quit(save = "no")
}

dir.create(lib, showWarnings = FALSE)
rcmd <- file.path(R.home("bin"), "R")
log <- system2(rcmd, c("CMD", "INSTALL", "--preclean", "--no-multiarch", "-l", lib, "."),
               env = "PKG_CPPFLAGS=-DTPX_COUNT_EVALUATIONS", stdout = TRUE, stderr = TRUE)
if (!any(grepl("DONE \\(TPX\\)", log))) stop("counting build failed:\n", paste(log, collapse = "\n"))

si <- sessionInfo()
cat(sprintf("%s\nBLAS:   %s\nLAPACK: %s\n", si$R.version$version.string, si$BLAS, si$LAPACK))
cat(sprintf("cores: %s\n", parallel::detectCores()))
rscript <- file.path(R.home("bin"), "Rscript")
for (n in sizes) {
  for (noise in c(TRUE, FALSE)) {
    out <- system2(rscript, c("--vanilla", "bench/fit.R"),
                   env = c(sprintf("TPX_BENCH_CASE=%d,%s", n, noise),
                           sprintf("R_LIBS=%s", normalizePath(lib))), stdout = TRUE)
    cat(out, sep = "\n")
  }
}
