# Saves the fits that bench/real-wide.R inspects: default tpx() on a split of
# a real set, and the same with one subsample search (local_draws = 1), with
# every search's result recorded.
#   Rscript --vanilla bench/real-wide-fit.R diamonds 1 OUTDIR
source(file.path("bench", "real-data.R"))
suppressPackageStartupMessages(library(TPX))
args <- commandArgs(trailingOnly = TRUE)
set <- args[1L]
split <- as.integer(args[2L])
out <- args[3L]
options(tpx.threads = as.integer(Sys.getenv("TPX_THREADS", "1")))
s <- real_case(set, split)
ns <- asNamespace("TPX")
searches <- list()
record <- function(name) {
  orig <- get(name, ns)
  force(orig)
  function(...) {
    r <- orig(...)
    searches[[length(searches) + 1L]] <<- list(kind = name, w = as.numeric(r$w), theta = r$theta,
                                               nugget = r$nugget, q = r$q)
    r
  }
}
orig_sub <- get("subsample_search", ns)
orig_nat <- get(".tpx_native_fit", ns)
unlockBinding("subsample_search", ns)
unlockBinding(".tpx_native_fit", ns)
assign("subsample_search", record("subsample_search"), ns)
# the block search calls .tpx_native_fit directly; subsample_search calls it
# too, so only calls from local_search count as the block's
assign(".tpx_native_fit", record(".tpx_native_fit"), ns)
for (draws in strsplit(Sys.getenv("TPX_DRAWS", "3,1"), ",")[[1L]]) {
  draws <- as.integer(draws)
  unlockBinding("local_draws", ns)
  assign("local_draws", draws, ns)
  searches <- list()
  t <- cpu_of(suppressMessages(tpx(s$formula, data = s$train)))
  saveRDS(list(fit = t$value, searches = searches, cpu = t$cpu, test = s$test,
               response = s$response),
          file.path(out, sprintf("%s-%d-draws%d.rds", set, split, draws)))
  cat(sprintf("draws %d: %.0f CPU s\n", draws, t$cpu))
  print(t$value)
}
