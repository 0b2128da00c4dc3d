# The local model's blend of its blocks' standard deviations, "weighted"
# against "precision" (options(tpx.local_sd = )), on splits of the real
# sets: default tpx() fits under each, 90% prediction intervals with the
# default bounds, constant and adaptive scores. The means do not change.
#   nice -n 5 Rscript --vanilla bench/real-sd-blend.R diamonds:1 flights:1 ...
# TPX_SD_BLENDS (default "weighted,precision") chooses the blends; the table
# lists the cases and blends asked for. Each case's figures are kept under
# bench/results/real-sd-blend/ and not run again.
source(file.path("bench", "real-data.R"))
suppressPackageStartupMessages(library(TPX))
options(tpx.threads = as.integer(Sys.getenv("TPX_THREADS", "2")))
blends <- strsplit(Sys.getenv("TPX_SD_BLENDS", "weighted,precision"), ",")[[1L]]
out_dir <- file.path("bench", "results", "real-sd-blend")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
level <- 0.9
rows <- list()
for (case in commandArgs(trailingOnly = TRUE)) {
  set <- sub(":.*", "", case)
  split <- as.integer(sub(".*:", "", case))
  s <- real_case(set, split)
  for (blend in blends) {
    file <- file.path(out_dir, sprintf("%s-%d-%s.rds", set, split, blend))
    if (!file.exists(file)) {
      options(tpx.local_sd = blend)
      fitted <- cpu_of(suppressMessages(tpx(s$formula, data = s$train)))
      res <- list()
      for (sc in c("constant", "adaptive")) {
        p <- suppressWarnings(predict(fitted$value, s$test, interval = "prediction",
                                      level = level, scores = sc))
        w <- p[, "upr"] - p[, "lwr"]
        e <- abs(s$truth - p[, "fit"])
        res[[sc]] <- c(rmse = sqrt(mean(e^2)), coverage = mean(e <= w / 2), width = mean(w),
                       q99_median = unname(quantile(w, 0.99) / median(w)),
                       capped = length(attr(p, "bounded")$spread))
      }
      saveRDS(list(set = set, split = split, blend = blend, stats = res, cpu = fitted$cpu,
                   theta = fitted$value$theta), file)
    }
    r <- readRDS(file)
    for (sc in names(r$stats)) {
      rows[[length(rows) + 1L]] <- data.frame(set = set, split = split, sd_blend = blend,
                                              scores = sc, t(r$stats[[sc]]))
    }
    cat(sprintf("%s:%d %s done (theta %.3g)\n", set, split, blend, r$theta))
  }
}
tab <- do.call(rbind, rows)
tab <- tab[order(tab$set, tab$split, tab$scores, tab$sd_blend), ]
print(tab, row.names = FALSE, digits = 4)
fmt <- function(x, d) formatC(x, format = "f", digits = d)
writeLines(c(
  sprintf("# The local blocks' sd blend on real sets, %s", format(Sys.time(), "%Y-%m-%d %H:%M")),
  "90% prediction intervals, default bounds; the means (and so the RMSE) do not depend on the blend.",
  "capped: test rows whose interval the bounds capped.",
  "",
  "| set | split | sd blend | scores | RMSE | coverage | mean width | q99 / median width | capped |",
  "|---|---|---|---|---|---|---|---|---|",
  sprintf("| %s | %d | %s | %s | %s | %s | %s | %s | %d |", tab$set, tab$split, tab$sd_blend,
          tab$scores, fmt(tab$rmse, 4), fmt(tab$coverage, 4), fmt(tab$width, 3),
          fmt(tab$q99_median, 2), as.integer(tab$capped))),
  file.path("bench", "results", "real-sd-blend.md"))
