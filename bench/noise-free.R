# Noise-free (interpolating) fits: the leave-one-out RMSE at the search's
# end, the held-out RMSE, theta and the 90% coverage of the prediction
# intervals, on 10 random splits (n = 200 training rows, 1000 held out) of
# the borehole, OTL and piston functions, fitted with noise = FALSE. Run it
# once per build to compare them on the same splits:
#   R_LIBS=<library with TPX> Rscript bench/noise-free.R <label> [splits]
# Appends to bench/results/noise-free.csv. One thread; not part of CI.
args <- commandArgs(trailingOnly = TRUE)
label <- if (length(args) >= 1) args[1] else "current"
n_splits <- if (length(args) >= 2) as.integer(args[2]) else 10L
suppressPackageStartupMessages(library(TPX))
options(tpx.threads = 1L)
source(file.path("bench", "functions.R"))

n <- 200
m <- 1000
sets <- list(borehole = list(f = borehole, p = 8), otl = list(f = otl, p = 6),
             piston = list(f = piston, p = 7))
plain_fit <- "calibrate" %in% names(formals(TPX:::tpx.default))
rows <- list()
for (set in names(sets)) {
  for (split in seq_len(n_splits)) {
    set.seed(1000 * split + nchar(set))
    p <- sets[[set]]$p
    X <- matrix(runif(n * p), n, p)
    Xt <- matrix(runif(m * p), m, p)
    y <- sets[[set]]$f(X)
    yt <- sets[[set]]$f(Xt)
    cpu <- system.time(fit <- tpx(X, y, noise = FALSE))[["user.self"]]
    loo <- sqrt(mean((y - as.vector(fit$LOO_pred))^2))
    # older builds name the jackknife+ interval by its type
    pr <- tryCatch(predict(fit, Xt, interval = "prediction", level = 0.9),
                   error = function(e) predict(fit, Xt, interval = "jackknife", level = 0.9))
    pr <- as.data.frame(pr)
    fitcol <- if ("fit" %in% names(pr)) pr$fit else pr[[1]]
    cover <- if (all(c("lwr", "upr") %in% names(pr))) mean(yt >= pr$lwr & yt <= pr$upr) else NA
    rows[[length(rows) + 1]] <- data.frame(
      build = label, set = set, split = split, theta = fit$theta, nugget = fit$nugget,
      loo_rmse = loo, test_rmse = sqrt(mean((fitcol - yt)^2)), coverage90 = cover, cpu = cpu)
    cat(sprintf("%s %-8s %2d theta %6.2f loo %.4f test %.4f cover %.3f cpu %.1f\n", label, set,
                split, fit$theta, loo, sqrt(mean((fitcol - yt)^2)), cover, cpu))
  }
}
out <- do.call(rbind, rows)
dir.create(file.path("bench", "results"), showWarnings = FALSE)
file <- file.path("bench", "results", "noise-free.csv")
write.table(out, file, sep = ",", row.names = FALSE, append = file.exists(file),
            col.names = !file.exists(file))
