# Seconds from SIGINT to the return of a fit (n = 1500), an initial length-scale
# search and a jackknife prediction, each in a child R process (the helper and
# the cases of the interrupt test). "no return" means the child had not
# reported within the limit and was killed.
# Run from the package root after `make install`:
#   R_LIBS=$PWD/.Rlib Rscript --vanilla bench/interrupt.R [limit_seconds]
source("tests/testthat/helper-interrupt.R")
args <- commandArgs(trailingOnly = TRUE)
limit <- if (length(args)) as.numeric(args[[1]]) else 60
for (what in names(interrupt_cases)) {
  case <- interrupt_cases[[what]]
  res <- interrupt_child(case$setup, case$work, delay = 2, limit = limit)
  outcome <- if (res$interrupted) "interrupted"
             else if (res$finished) "ran to its end"
             else sprintf("no return within %g s", limit)
  cat(sprintf("%-42s %-26s %8s  R usable after: %s\n", what, outcome,
              if (is.na(res$seconds)) "-" else sprintf("%.2f s", res$seconds), res$alive))
}
