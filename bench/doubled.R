# Every training row doubled: the fit should stay the fit of the single rows,
# since tied rows are left out together. n = 60 distinct rows, 1000 held out,
# 3 splits of borehole (noisy), OTL and piston; held-out RMSE and coverage of
# the 90% prediction interval, doubled against single. Not part of CI.
# coverage_same: the doubled rows at the single fit's own hyperparameters and
# scores, which isolates the intervals from the search.
#
# Usage (from the package root, with TPX installed, e.g. R_LIBS=.Rlib):
#   Rscript bench/doubled.R [calibrate]    calibrate: TRUE (default) or FALSE
args <- commandArgs(trailingOnly = TRUE)
calibrate <- if (length(args) >= 1) as.logical(args[1]) else TRUE
suppressPackageStartupMessages(library(TPX))
source(file.path("bench", "functions.R"))

one <- function(fit, sp) {
  pr <- predict(fit, sp$x_test, interval = "prediction", level = 0.9)
  c(rmse = sqrt(mean((sp$y_test - pr[, "fit"])^2)),
    coverage = mean(sp$y_test >= pr[, "lwr"] & sp$y_test <= pr[, "upr"], na.rm = TRUE))
}
# The single fit with every row doubled; prediction rebuilds R and the rest.
doubled_fit <- function(fit) {
  f <- unclass(fit)
  f$X_train <- rbind(f$X_train, f$X_train)
  f$y_train <- c(f$y_train, f$y_train)
  f$scores <- c(f$scores, f$scores)
  f[c("R", "d", "Rd", "dInv", "v", "b", "Xw_train")] <- NULL
  # edited on purpose: sealed again, or every method refuses it
  TPX:::seal_fit(structure(f, class = class(fit)))
}
rows <- list()
for (dsname in c("borehole", "otl", "piston")) {
  ds <- bench_datasets[[dsname]]
  for (split in 1:3) {
    sp <- bench_split(ds, 60, 1000, 500 * split + nchar(dsname))
    fit <- tpx(sp$x, sp$y, noise = ds$noise, calibrate = calibrate)
    single <- one(fit, sp)
    same <- one(doubled_fit(fit), sp)
    doubled <- one(tpx(rbind(sp$x, sp$x), c(sp$y, sp$y), noise = ds$noise,
                       calibrate = calibrate), sp)
    rows[[length(rows) + 1]] <- data.frame(
      dataset = dsname, split = split, rmse_ratio = doubled[["rmse"]] / single[["rmse"]],
      coverage_single = single[["coverage"]], coverage_doubled = doubled[["coverage"]],
      coverage_same = same[["coverage"]])
  }
}
res <- do.call(rbind, rows)
res$coverage_diff <- res$coverage_doubled - res$coverage_single
print(format(res, digits = 3), row.names = FALSE)
