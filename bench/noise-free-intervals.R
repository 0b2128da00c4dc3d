# Intervals of noise-free (interpolating) fits: the 90% coverage of
# interval = "prediction" on 10 splits (n = 200 training rows, 1000 held
# out) of the borehole, OTL and piston functions, fitted with noise = FALSE,
# with the share of held-out points whose se.fit is 0, the
# held-out RMSE and the condition number of the kernel matrix. Run it once
# per build and compare the summaries (the fits are the same when the
# fitting code is):
#   R_LIBS=<library with TPX> Rscript --vanilla bench/noise-free-intervals.R \
#     <label> [splits] [eigen|lapack]
# Appends the per-split rows to bench/results/noise-free-intervals.csv. One
# thread; not part of CI.
args <- commandArgs(trailingOnly = TRUE)
label <- if (length(args) >= 1) args[1] else "current"
n_splits <- if (length(args) >= 2) as.integer(args[2]) else 10L
path <- if (length(args) >= 3) args[3] else NULL
suppressPackageStartupMessages(library(TPX))
options(tpx.threads = 1L)
if (!is.null(path)) options(tpx.linalg = path)
source(file.path("bench", "functions.R"))
source(file.path("bench", "helpers.R"))

n <- 200
m <- 1000
sets <- c("borehole", "otl", "piston")
rows <- list()
for (set in sets) {
  ds <- bench_datasets[[set]]
  ds$sd <- 0
  for (split in seq_len(n_splits)) {
    sp <- bench_split(ds, n, m, seed = 7000 + 100 * match(set, sets) + split)
    cpu <- clock(fit <- tpx(sp$x, sp$y, noise = FALSE))[["cpu"]]
    pr <- predict(fit, sp$x_test, interval = "prediction", level = 0.9, se.fit = TRUE)
    est <- pr$fit
    cond <- if (is.matrix(fit$R)) 1 / rcond(fit$R) else NA_real_
    row <- data.frame(
      build = label, set = set, split = split, theta = fit$theta, nugget = fit$nugget,
      cond = cond, test_rmse = rmse(est[, "fit"], sp$y_test),
      coverage90 = mean(sp$y_test >= est[, "lwr"] & sp$y_test <= est[, "upr"]),
      zero_se = mean(pr$se.fit == 0), cpu = cpu)
    rows[[length(rows) + 1]] <- row
    cat(sprintf("%s %-8s %2d nugget %.2e cond %.1e rmse %.4g cover %.3f se=0 %.3f\n",
                label, set, split, row$nugget, row$cond, row$test_rmse, row$coverage90,
                row$zero_se))
  }
}
out <- do.call(rbind, rows)
info <- linalg_info()
cat(sprintf("\n%s: BLAS %s, path %s, 1 thread\n", label, basename(info$BLAS), info$linalg))
summary_of <- function(d) {
  data.frame(set = d$set[1], coverage_mean = mean(d$coverage90), coverage_min = min(d$coverage90),
             zero_se = mean(d$zero_se), zero_se_max = max(d$zero_se),
             rmse_mean = mean(d$test_rmse), cond_median = stats::median(d$cond))
}
print(do.call(rbind, lapply(split(out, out$set), summary_of)), row.names = FALSE, digits = 4)
dir.create(file.path("bench", "results"), showWarnings = FALSE)
file <- file.path("bench", "results", "noise-free-intervals.csv")
write.table(out, file, sep = ",", row.names = FALSE, append = file.exists(file),
            col.names = !file.exists(file))
