# Row-order stability of the default tpx() on real data: the same training
# rows of one split of bench/real.R's diamonds, in different orders (1: as
# drawn, 2: reversed, 3 and up: permutations from fixed seeds). The local
# model's hyperparameters come from a subsample whose rows follow the row
# order, so its held-out RMSE moves with it. Per order: held-out RMSE (with
# the bounds), leave-one-out RMSE, theta, nugget, CPU seconds.
#
# Resumable per order (bench/results/real-order/); the table
# bench/results/real-order.md is rebuilt from all of them.
# Usage (from the package root, TPX installed in R_LIBS):
#   nice -n 5 Rscript --vanilla bench/real-order.R 1 2 3 4 5
# TPX_THREADS (default 2); TPX_ORDER_SPLIT (default 1) picks the split.
source(file.path("bench", "helpers.R"))
peers <- file.path("bench", ".Rlib-peers")
if (dir.exists(peers)) .libPaths(c(normalizePath(peers), .libPaths()))
suppressPackageStartupMessages(library(TPX))
threads <- as.integer(Sys.getenv("TPX_THREADS", "2"))
options(tpx.threads = threads)
split <- as.integer(Sys.getenv("TPX_ORDER_SPLIT", "1"))
out_dir <- file.path("bench", "results", "real-order")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

d <- as.data.frame(ggplot2::diamonds)
d$lp <- log(d$price)
d$price <- NULL
# the split of bench/real.R
set.seed(1000L + split)
test <- sort(sample(nrow(d), round(0.1 * nrow(d))))
train <- d[setdiff(seq_len(nrow(d)), test), ]
te <- d[test, ]

run_order <- function(k) {
  file <- file.path(out_dir, sprintf("diamonds-%d-order%d.rds", split, k))
  if (file.exists(file)) return(invisible())
  n <- nrow(train)
  rows <- if (k == 1L) seq_len(n) else if (k == 2L) rev(seq_len(n)) else {
    set.seed(2000L + k)
    sample(n)
  }
  t0 <- proc.time()
  fit <- suppressMessages(tpx(lp ~ ., data = train[rows, ]))
  p <- suppressWarnings(predict(fit, te))
  t <- proc.time() - t0
  res <- list(order = k, rmse = sqrt(mean((te$lp - p)^2)),
              loo = sqrt(mean((fit$y_train - fit$LOO_pred)^2)), theta = fit$theta,
              nugget = fit$nugget, p = fit$p, cpu = t[["user.self"]] + t[["sys.self"]],
              model = grep("^Model:", capture.output(print(fit)), value = TRUE))
  saveRDS(res, file)
  cat(sprintf("order %d: RMSE %.4f, LOO RMSE %.4f, theta %.3g, nugget %.3g, %d inputs, CPU %.0f s\n",
              k, res$rmse, res$loo, res$theta, res$nugget, as.integer(res$p), res$cpu))
}

for (k in as.integer(commandArgs(trailingOnly = TRUE))) run_order(k)
files <- list.files(out_dir, pattern = sprintf("^diamonds-%d-order.*\\.rds$", split),
                    full.names = TRUE)
rows <- lapply(files, readRDS)
if (length(rows)) {
  r <- vapply(rows, `[[`, 0, "rmse")
  lines <- c(sprintf("# Row orders of diamonds split %d (%d training rows), default tpx(), %s",
                     split, nrow(train), format(Sys.time(), "%Y-%m-%d %H:%M")),
             sprintf("Held-out RMSE spread (max / min - 1): %.1f%% over %d orders.",
                     100 * (max(r) / min(r) - 1), length(r)), "",
             "| order | RMSE | LOO RMSE | theta | nugget | inputs | CPU s |", "|---|---|---|---|---|---|---|",
             vapply(rows, function(x) sprintf("| %d | %.4f | %.4f | %.3g | %.3g | %d | %.0f |",
                                              x$order, x$rmse, x$loo, x$theta, x$nugget,
                                              as.integer(x$p), x$cpu), ""))
  writeLines(lines, file.path("bench", "results", "real-order.md"))
  cat(lines, sep = "\n")
}
