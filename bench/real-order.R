# Stability of the default tpx() on real data: the same training rows of one
# split of bench/real.R's diamonds, in different orders (1: as drawn, 2:
# reversed, 3 and up: permutations from fixed seeds), and in the first order
# with other subsample draws (draw set j: the local search's draws shifted by
# 3 j, through a trace of subsample_rows(), which measures the luck the
# fixed draws leave). Per case: held-out RMSE (with the bounds), leave-one-out
# RMSE, theta, nugget, CPU seconds.
#
# Resumable per case (bench/results/real-order/); the table
# bench/results/real-order.md is rebuilt from all of them.
# Usage (from the package root, TPX installed in R_LIBS):
#   nice -n 5 Rscript --vanilla bench/real-order.R 1 2 3 4 5 d1 d2 d3
# TPX_THREADS (default 2); TPX_ORDER_SPLIT (default 1) picks the split.
source(file.path("bench", "real-data.R"))
suppressPackageStartupMessages(library(TPX))
threads <- as.integer(Sys.getenv("TPX_THREADS", "2"))
options(tpx.threads = threads)
split <- as.integer(Sys.getenv("TPX_ORDER_SPLIT", "1"))
out_dir <- file.path("bench", "results", "real-order")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

s <- real_case("diamonds", split)
train <- s$train
te <- s$test

run_case <- function(case) {
  draws <- startsWith(case, "d")
  k <- as.integer(sub("^d", "", case))
  file <- file.path(out_dir, sprintf("diamonds-%d-%s%d.rds", split,
                                     if (draws) "draws" else "order", k))
  if (file.exists(file)) return(invisible())
  n <- nrow(train)
  rows <- if (draws || k == 1L) seq_len(n) else if (k == 2L) rev(seq_len(n)) else {
    set.seed(2000L + k)
    sample(n)
  }
  if (draws) {
    shift <- 3L * k
    trace("subsample_rows", bquote(draw <- draw + .(shift)), where = asNamespace("TPX"),
          print = FALSE)
    on.exit(untrace("subsample_rows", where = asNamespace("TPX")))
  }
  t0 <- proc.time()
  fit <- suppressMessages(tpx(lp ~ ., data = train[rows, ]))
  p <- suppressWarnings(predict(fit, te))
  t <- proc.time() - t0
  res <- list(case = case, draws = draws, k = k, rmse = sqrt(mean((te$lp - p)^2)),
              loo = sqrt(mean((fit$y_train - fit$LOO_pred)^2)), theta = fit$theta,
              nugget = fit$nugget, p = fit$p, cpu = t[["user.self"]] + t[["sys.self"]],
              kept = isTRUE(fit$blocks$tuned_kept),
              model = grep("^Model:", capture.output(print(fit)), value = TRUE))
  saveRDS(res, file)
  cat(sprintf("%s: RMSE %.4f, LOO RMSE %.4f, theta %.3g, nugget %.3g, %d inputs, CPU %.0f s\n",
              case, res$rmse, res$loo, res$theta, res$nugget, as.integer(res$p), res$cpu))
}

for (case in commandArgs(trailingOnly = TRUE)) run_case(case)
files <- list.files(out_dir, pattern = sprintf("^diamonds-%d-(order|draws).*\\.rds$", split),
                    full.names = TRUE)
rows <- lapply(files, readRDS)
# cases from before the draws were measured
rows <- lapply(rows, function(x) {
  if (is.null(x$case)) x[c("case", "draws", "k", "kept")] <- list(as.character(x$order), FALSE, x$order, NA)
  x
})
spread <- function(sel, what) {
  r <- vapply(rows[sel], `[[`, 0, "rmse")
  if (length(r) < 2L) return(NULL)
  sprintf("Held-out RMSE spread (max / min - 1) over %s: %.1f%% (%d cases).", what,
          100 * (max(r) / min(r) - 1), length(r))
}
if (length(rows)) {
  draws <- vapply(rows, `[[`, NA, "draws")
  first <- vapply(rows, function(x) !x$draws && x$k == 1L, NA)
  info <- linalg_info()
  lines <- c(sprintf("# Row orders and subsample draws of diamonds split %d (%d training rows), default tpx(), %s",
                     split, nrow(train), format(Sys.time(), "%Y-%m-%d %H:%M")),
             sprintf("BLAS: %s; threads: %d. Cases: row orders 1-5 (1 as drawn, 2 reversed, others permuted); d<j>: order 1 with the subsample draws shifted by 3 j.",
                     blas_label(info$BLAS), threads),
             spread(!draws, "row orders"), spread(draws | first, "draw sets (order 1 and d<j>)"), "",
             "| case | RMSE | LOO RMSE | theta | nugget | block search kept | inputs | CPU s |",
             "|---|---|---|---|---|---|---|---|",
             vapply(rows, function(x) sprintf("| %s | %.4f | %.4f | %.3g | %.3g | %s | %d | %.0f |",
                                              x$case, x$rmse, x$loo, x$theta, x$nugget,
                                              if (is.na(x$kept)) "" else if (x$kept) "yes" else "no",
                                              as.integer(x$p), x$cpu), ""))
  writeLines(lines, file.path("bench", "results", "real-order.md"))
  cat(lines, sep = "\n")
}
