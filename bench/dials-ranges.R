# Held-out RMSE against a fixed nugget and against the kernel shape q, the two
# parameters a tune_grid() over tpx_reg() varies, to set the ranges of
# tpx_nugget() and tpx_q(). Small sets, one thread, calibrate = FALSE (the
# scores do not change the mean): borehole with noise sd 2, the OTL circuit
# and the piston function (noise-free, fitted with noise = TRUE as a tuning
# user would), n = 150 training and 500 held-out rows, 3 splits each; and
# mtcars (mpg ~ .) by 4-fold cross-validation. Each RMSE is divided by the
# RMSE of the default fit (nugget searched, q = p/2) on the same split, so 1
# is as good as not tuning at all.
#
# Usage (from the package root, TPX installed):
#   Rscript bench/dials-ranges.R
# Writes bench/results/dials-ranges.md; about 3 minutes of CPU.
suppressPackageStartupMessages(library(TPX))
options(tpx.threads = 1L)
source(file.path("bench", "functions.R"))

nuggets <- 10^seq(-8, 1, by = 1)
qs <- c(0.25, 0.5, 1, 2, 3, 5, 8, 12, 20)
n_splits <- 3L

fit_rmse <- function(x, y, x_test, y_test, ...) {
  fit <- tryCatch(tpx(x, y, calibrate = FALSE, ...), error = function(e) NULL)
  if (is.null(fit)) return(NA_real_)
  sqrt(mean((predict(fit, x_test) - y_test)^2))
}

# One split's relative RMSE at every nugget and every q.
split_row <- function(x, y, x_test, y_test) {
  base <- fit_rmse(x, y, x_test, y_test)
  c(vapply(nuggets, function(g) fit_rmse(x, y, x_test, y_test, nugget = g), 0),
    vapply(qs, function(q) fit_rmse(x, y, x_test, y_test, q = q), 0)) / base
}

rows <- list()
for (name in c("borehole", "otl", "piston")) {
  ds <- bench_datasets[[name]]
  for (s in seq_len(n_splits)) {
    sp <- bench_split(ds, 150L, 500L, seed = 1000L * s)
    rows[[length(rows) + 1L]] <- c(set = name, split = s,
                                   split_row(sp$x, sp$y, sp$x_test, sp$y_test))
  }
}
folds <- rep_len(1:4, nrow(mtcars))
for (k in 1:4) {
  tr <- mtcars[folds != k, ]
  te <- mtcars[folds == k, ]
  rows[[length(rows) + 1L]] <- c(set = "mtcars", split = k,
                                 split_row(as.matrix(tr[-1]), tr$mpg, as.matrix(te[-1]), te$mpg))
}
tab <- as.data.frame(do.call(rbind, rows), stringsAsFactors = FALSE)
vals <- apply(as.matrix(tab[-(1:2)]), 2, as.numeric)
cols <- c(sprintf("nugget=%g", nuggets), sprintf("q=%g", qs))
colnames(vals) <- cols
# geometric mean over the splits of a set: ratios
gm <- function(v) exp(mean(log(v), na.rm = TRUE))
by_set <- t(sapply(split(seq_len(nrow(tab)), tab$set), function(i) apply(vals[i, , drop = FALSE], 2, gm)))
fmt <- function(m, which) {
  m <- m[, grepl(which, colnames(m)), drop = FALSE]
  hdr <- c("set", sub(".*=", "", colnames(m)))
  c(paste0("| ", paste(hdr, collapse = " | "), " |"),
    paste0("|", paste(rep("---", length(hdr)), collapse = "|"), "|"),
    sprintf("| %s | %s |", rownames(m),
            apply(m, 1, function(r) paste(formatC(r, digits = 3, format = "fg"), collapse = " | "))))
}
out <- c("# Held-out RMSE ÷ the default fit's, by fixed nugget and by q",
         "",
         sprintf("`Rscript bench/dials-ranges.R`, %s, one thread, calibrate = FALSE; geometric mean over %d splits (4 folds for mtcars).",
                 format(Sys.Date()), n_splits),
         "",
         "## Fixed nugget (q at its default)", "", fmt(by_set, "^nugget"), "",
         "## q (nugget searched)", "", fmt(by_set, "^q="))
dir.create(file.path("bench", "results"), showWarnings = FALSE)
writeLines(out, file.path("bench", "results", "dials-ranges.md"))
cat(out, sep = "\n")
