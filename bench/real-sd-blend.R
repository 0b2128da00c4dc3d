# The local model's blend of its blocks' standard deviations, "weighted"
# against "precision" (options(tpx.local_sd = )), on splits of the real
# sets: default tpx() fits under each, 90% prediction intervals with the
# default bounds, constant and adaptive scores. The means do not change.
#   nice -n 5 Rscript --vanilla bench/real-sd-blend.R diamonds:1 flights:1 ...
# TPX_SD_BLENDS (default "weighted,precision") chooses the blends;
# TPX_SOURCE_LOCAL=1 sources R/local.R into the installed namespace (an
# installed build from before the option).
source(file.path("bench", "real-data.R"))
suppressPackageStartupMessages(library(TPX))
options(tpx.threads = as.integer(Sys.getenv("TPX_THREADS", "2")))
if (nzchar(Sys.getenv("TPX_SOURCE_LOCAL"))) {
  ns <- asNamespace("TPX")
  # new names live in an environment under the namespace, replaced ones in it
  env <- new.env(parent = ns)
  sys.source(file.path("R", "local.R"), envir = env)
  for (nm in ls(env, all.names = TRUE)) {
    if (is.function(env[[nm]])) environment(env[[nm]]) <- env
    if (!exists(nm, ns, inherits = FALSE)) next
    unlockBinding(nm, ns)
    assign(nm, env[[nm]], ns)
  }
}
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
print(tab[order(tab$set, tab$split, tab$scores, tab$sd_blend), ], row.names = FALSE, digits = 4)
