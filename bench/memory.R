# A fit too large for the memory it may use is refused at once, with a message
# in GiB that says how many rows would fit. Runs a child R under a 6 GB
# address-space limit (ulimit -v) and reports the seconds to the error.
# Run from the package root after `make install`:
#   R_LIBS=$PWD/.Rlib Rscript --vanilla bench/memory.R [n] [limit_kib]
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.integer(args[[1]]) else 20000L
limit_kib <- if (length(args) >= 2) args[[2]] else "6000000"
child <- tempfile("tpx-memory-", fileext = ".R")
on.exit(unlink(child))
writeLines(c(
  sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
  "suppressPackageStartupMessages(library(TPX))",
  sprintf("i <- seq_len(%d)", n),
  "X <- cbind(sin(0.37 * i), cos(1.3 * i), sin(0.011 * i))",
  "y <- sin(2 * X[, 1]) + X[, 2] * X[, 3]",
  "t0 <- proc.time()[['elapsed']]",
  "msg <- tryCatch({ tpx(X, y); 'fitted' }, error = conditionMessage)",
  "cat(sprintf('%.2f\\t%s\\n', proc.time()[['elapsed']] - t0, msg))"
), child)
rscript <- file.path(R.home("bin"), "Rscript")
out <- system(sprintf("ulimit -v %s && %s --vanilla %s", limit_kib, shQuote(rscript),
                      shQuote(child)), intern = TRUE)
cat(sprintf("n = %d under ulimit -v %s KiB\n", n, limit_kib))
cat(out, sep = "\n")
