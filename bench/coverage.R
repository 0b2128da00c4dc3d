# Held-out coverage and mean width of the prediction intervals, per interval
# type, at levels 0.5, 0.8, 0.9 and 0.95: borehole (noisy, and noise-free
# with noise = FALSE), the OTL circuit and the piston function, n = 200
# training rows and 1000 held-out rows per split. Not part of CI.
#
# Scores: "plain" are the leave-one-out scores of the fit; "honest" are
# cross-fitted: the training rows are split in two halves, each half is tuned
# by itself, and every row is scored by its leave-one-out residual on all the
# rows at the hyperparameters of the half it is not in, divided by the fit's
# own leave-one-out standard deviation. When tpx() has a
# `calibrate` argument the package computes them; otherwise this script does,
# in plain R (bench/group-loo.R), timing the two half fits as part of the fit.
#
# Usage (from the package root, with TPX installed, e.g. R_LIBS=.Rlib):
#   Rscript bench/coverage.R [calibrate] [splits]
#     calibrate: both (default), plain or honest;  splits: default 10
# Writes bench/results/coverage.md (tables) and bench/results/coverage.png (coverage against
# level); takes about 10 minutes on 2 cores.
#
#   Rscript bench/coverage.R adaptive [splits]
# compares constant and adaptive scores (band, jackknife, adaptive jackknife,
# adaptive band) at 90% on heteroscedastic sets (the vignette's 1-D curve, a
# 2-D and an 8-D function with noise sd 1 : 5 across the domain, quakes and
# Boston) and on the homoscedastic ones above: coverage, coverage by thirds
# of the noise sd (of the fitted local scale on real data), mean width and
# fit time. Writes bench/results/coverage-adaptive.md and .rds; about 15 minutes.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1 && args[1] == "adaptive") {
  n_splits <- if (length(args) >= 2) as.integer(args[2]) else 10L
  suppressPackageStartupMessages(library(TPX))
  options(tpx.threads = 1L)
  source(file.path("bench", "functions.R"))
  source(file.path("bench", "adaptive.R"))
  res <- run_adaptive(n_splits)
  saveRDS(res, file.path("bench", "results", "coverage-adaptive.rds"))
  out <- adaptive_report(res, n_splits)
  writeLines(out, file.path("bench", "results", "coverage-adaptive.md"))
  cat(out, sep = "\n")
  quit(save = "no")
}
calibrate <- if (length(args) >= 1) match.arg(args[1], c("both", "plain", "honest")) else "both"
n_splits <- if (length(args) >= 2) as.integer(args[2]) else 10L
settings <- if (calibrate == "both") c("plain", "honest") else calibrate

suppressPackageStartupMessages(library(TPX))
# One thread: CPU times then compare fairly on a shared machine.
options(tpx.threads = 1L)
source(file.path("bench", "functions.R"))
source(file.path("bench", "group-loo.R"))

n <- 200
m <- 1000
levels <- c(0.5, 0.8, 0.9, 0.95)
types <- c("jackknife", "band", "hull", "union")
native_calibrate <- "calibrate" %in% names(formals(TPX:::tpx.default))

# Cross-fitted scores for a plain fit, in R: the residual of every row comes
# from hyperparameters tuned without it, and is divided by the leave-one-out
# standard deviation of the fitted model, which is the scale the intervals
# use. Tied rows stay in one half and are left out together.
honest_scores <- function(fit, seed) {
  X <- fit$X_train
  y <- as.vector(fit$y_train)
  groups <- tie_groups(X)
  set.seed(seed)
  ids <- sample(unique(groups))
  half <- ifelse(groups %in% ids[seq_len(length(ids) %/% 2)], 1L, 2L)
  sd <- group_loo(X, y, fit$theta, fit$q, fit$nugget, as.vector(fit$w), groups)$sd
  resid <- numeric(length(y))
  for (h in 1:2) {
    tuned <- tpx(X[half == h, , drop = FALSE], y[half == h], noise = fit$noise,
                 scale = FALSE)
    other <- half != h
    pred <- group_loo(X, y, tuned$theta, tuned$q, tuned$nugget, as.vector(tuned$w),
                      groups)$LOO_pred
    resid[other] <- (y - pred)[other]
  }
  abs(resid) / sd
}

# CPU time rather than elapsed: the machine is shared.
cpu <- function(st) st[["user.self"]] + st[["sys.self"]]

fit_setting <- function(sp, noise, setting, seed) {
  if (native_calibrate) {
    t <- cpu(system.time(fit <- tpx(sp$x, sp$y, noise = noise,
                                    calibrate = setting == "honest")))
    return(list(fit = fit, time = t))
  }
  t <- cpu(system.time({
    fit <- tpx(sp$x, sp$y, noise = noise)
    # the fit edited on purpose is sealed again, or every method refuses it
    if (setting == "honest") {
      fit$scores <- matrix(honest_scores(fit, seed), ncol = 1)
      fit <- TPX:::seal_fit(fit)
    }
  }))
  list(fit = fit, time = t)
}

# Coverage and width of one interval type; a union is the set of its pieces.
interval_stats <- function(fit, sp, type, level) {
  pr <- predict(fit, sp$x_test, interval = type, level = level)
  if (type == "union") {
    pieces <- attr(pr, "intervals")
    inside <- mapply(function(P, yy) any(yy >= P[, 1] & yy <= P[, 2]), pieces, sp$y_test)
    width <- vapply(pieces, function(P) sum(P[, 2] - P[, 1]), 0)
  } else {
    inside <- sp$y_test >= pr[, "lwr"] & sp$y_test <= pr[, "upr"]
    width <- pr[, "upr"] - pr[, "lwr"]
  }
  # an empty interval covers nothing and has width 0
  inside[is.na(inside)] <- FALSE
  width[is.na(width)] <- 0
  c(coverage = mean(inside), width = mean(width))
}

rows <- list()
times <- list()
for (dsname in names(bench_datasets)) {
  ds <- bench_datasets[[dsname]]
  for (split in seq_len(n_splits)) {
    seed <- 1000 * split + match(dsname, names(bench_datasets))
    sp <- bench_split(ds, n, m, seed)
    for (setting in settings) {
      f <- fit_setting(sp, ds$noise, setting, seed)
      rmse <- sqrt(mean((sp$y_test - predict(f$fit, sp$x_test))^2))
      times[[length(times) + 1]] <- data.frame(dataset = dsname, split = split,
                                               setting = setting, time = f$time, rmse = rmse)
      for (type in types) for (level in levels) {
        rows[[length(rows) + 1]] <- data.frame(
          dataset = dsname, split = split, setting = setting, type = type, level = level,
          t(interval_stats(f$fit, sp, type, level)))
      }
    }
    cat(sprintf("%s split %d done\n", dsname, split))
  }
}
res <- do.call(rbind, rows)
tim <- do.call(rbind, times)

# Tables: mean over splits per data set, and pooled over data sets.
pooled <- res
pooled$dataset <- "pooled"
all <- rbind(res, pooled)
agg <- aggregate(cbind(coverage, width) ~ dataset + setting + type + level, all, mean)
lowest <- aggregate(coverage ~ dataset + setting + type + level, res, min)
md_table <- function(value, fmt, pooled = TRUE) {
  a <- if (pooled) agg else agg[agg$dataset != "pooled", ]
  w <- reshape(a[, c("dataset", "setting", "type", "level", value)],
               idvar = c("dataset", "setting", "type"), timevar = "level",
               direction = "wide")
  w <- w[order(match(w$dataset, c(names(bench_datasets), "pooled")), w$type,
               match(w$setting, c("plain", "honest"))), ]
  vals <- as.matrix(w[, -(1:3)])
  body <- apply(cbind(as.matrix(w[, 1:3]), formatC(vals, format = fmt, digits = 3, flag = if (fmt == "fg") "#" else "")), 1,
                function(r) paste0("| ", paste(r, collapse = " | "), " |"))
  c(paste0("| data set | scores | interval | ", paste(levels, collapse = " | "), " |"),
    paste0("|", strrep("---|", 3 + length(levels))), body)
}
tagg <- aggregate(cbind(time, rmse) ~ dataset + setting, tim, mean)
time_lines <- c("| data set | scores | fit CPU time (s) | held-out RMSE |", "|---|---|---|---|",
                sprintf("| %s | %s | %.2f | %.4g |", tagg$dataset, tagg$setting, tagg$time, tagg$rmse))
# Honest against plain: the 90% jackknife's mean width and the fit CPU time.
ratio_lines <- character()
if (all(c("plain", "honest") %in% settings)) {
  a90 <- agg[agg$type == "jackknife" & agg$level == 0.9 & agg$dataset != "pooled", ]
  wr <- sapply(names(bench_datasets), function(d) {
    a90$width[a90$dataset == d & a90$setting == "honest"] /
      a90$width[a90$dataset == d & a90$setting == "plain"]
  })
  tr <- sapply(names(bench_datasets), function(d) {
    tagg$time[tagg$dataset == d & tagg$setting == "honest"] /
      tagg$time[tagg$dataset == d & tagg$setting == "plain"]
  })
  ratio_lines <- c("", "Honest / plain: mean width of the 90% jackknife, and fit CPU time:", "",
                   "| data set | width | fit time |", "|---|---|---|",
                   sprintf("| %s | %.3f | %.3f |", names(wr), wr, tr),
                   sprintf("| mean | %.3f | %.3f |", mean(wr), mean(tr)))
}
low90 <- lowest[lowest$level == 0.9 & lowest$type == "jackknife", ]
out <- c(
  sprintf("Held-out coverage, n = %d, %d held out, %d splits per data set; scores %s (%s).",
          n, m, n_splits, paste(settings, collapse = " and "),
          if (native_calibrate) "from tpx(calibrate =)" else "honest scores computed in R"),
  "", "Coverage (mean over splits):", "", md_table("coverage", "f"),
  "", "Mean interval width (in the response's units, so not pooled):", "",
  md_table("width", "fg", pooled = FALSE),
  "", "Lowest single-split coverage of the 90% jackknife interval:", "",
  sprintf("- %s, %s: %.3f", low90$dataset, low90$setting, low90$coverage),
  "", "Fit CPU time (honest includes the two half fits and the scoring) and held-out RMSE:", "",
  time_lines, ratio_lines)
writeLines(out, file.path("bench", "results", "coverage.md"))
saveRDS(list(coverage = res, times = tim), file.path("bench", "results", "coverage.rds"))

png(file.path("bench", "results", "coverage.png"), width = 1000, height = 800, res = 110)
op <- par(mfrow = c(2, 2), mar = c(4, 4, 2.5, 1))
cols <- c(borehole = "black", borehole_exact = "firebrick", otl = "steelblue",
          piston = "darkgreen", pooled = "orange")
for (type in types) {
  plot(NA, xlim = c(0.45, 1), ylim = c(0.35, 1), xlab = "level", ylab = "held-out coverage",
       main = type)
  abline(0, 1, col = "grey60")
  for (ds in names(cols)) for (setting in settings) {
    a <- agg[agg$dataset == ds & agg$type == type & agg$setting == setting, ]
    a <- a[order(a$level), ]
    lines(a$level, a$coverage, col = cols[ds], lty = if (setting == "plain") 2 else 1,
          lwd = if (ds == "pooled") 2.5 else 1.2, type = "b", pch = 20)
  }
  if (type == types[1]) {
    legend("topleft", c(names(cols), paste(settings, "scores")), bty = "n", cex = 0.8,
           col = c(cols, rep("grey30", length(settings))),
           lty = c(rep(1, length(cols)), ifelse(settings == "plain", 2, 1)))
  }
}
par(op)
invisible(dev.off())
cat(out, sep = "\n")
