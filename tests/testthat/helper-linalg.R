# Runs code with the linear-algebra options set, restoring them afterwards.
with_linalg <- function(path, threads, code) {
  old <- options(tpx.linalg = path, tpx.threads = threads)
  on.exit(options(old), add = TRUE)
  force(code)
}

linalg_settings <- expand.grid(path = c("eigen", "lapack"), threads = 1:2,
                               stringsAsFactors = FALSE)
