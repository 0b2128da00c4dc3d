# Cost of the local scale behind the adaptive scores at larger n: its share
# of the fit CPU time, and prediction of 1000 rows with constant and adaptive
# scores; borehole with noise, one thread. Not part of CI; several minutes.
# Usage: R_LIBS=.Rlib Rscript --vanilla bench/adaptive-time.R
suppressPackageStartupMessages(library(TPX))
options(tpx.threads = 1L)
source("bench/functions.R")
cpu <- function(st) st[["user.self"]] + st[["sys.self"]]
for (n in c(1000, 2000, 5000)) {
  sp <- bench_split(bench_datasets$borehole, n, 10, 1)
  t <- cpu(system.time(fit <- tpx(sp$x, sp$y)))
  tl <- cpu(system.time(ls <- TPX:::local_scale_of(fit)))
  tp0 <- cpu(system.time(predict(fit, sp$x_test[rep(1:10, 100), ], interval = "prediction")))
  tp1 <- cpu(system.time(predict(fit, sp$x_test[rep(1:10, 100), ], interval = "prediction", scores = "adaptive")))
  cat(sprintf("n = %d: fit %.1f s, local scale %.2f s, ratio %.3f; predict 1000 rows constant %.2f s, adaptive %.2f s; bandwidth %s\n",
              n, t, tl, t / (t - tl), tp0, tp1, format(ls$bandwidth)))
}
