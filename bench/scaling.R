# Held-out RMSE of the input transforms (tpx(transform = ...)) on two data
# sets with skewed inputs and on the synthetic functions, 10 random splits
# each, with calibrate = FALSE (the scores do not change the mean), one
# thread. Also counts the held-out rows predicted outside the range of the
# responses of their 10 nearest training rows (in standardised inputs), and
# how far the largest prediction lies above the largest training response.
#
# Data: Boston housing (package MASS, ships with R), 200 training rows and
# the other 306 held out; concrete compressive strength (package modeldata,
# Debian's r-cran-modeldata, or install.packages("modeldata", lib = <a
# library of your own>) from CRAN), 824 training rows and 206 held out;
# borehole, OTL and piston (bench/functions.R) at 200 training rows, 1000
# held out.
#
#   R_LIBS=<library with TPX>:<library with modeldata> \
#     Rscript --vanilla bench/scaling.R <set> [transforms] [splits]
# <set>: boston, concrete, borehole, otl, piston; transforms: comma-separated,
# default none,rank,auto. The environment variable TPX_SCALING_MAXEVAL sets
# tpx_control(maxeval =) (default 100). Appends to bench/results/scaling.csv.
args <- commandArgs(trailingOnly = TRUE)
set <- if (length(args) >= 1) args[1] else "boston"
ways <- if (length(args) >= 2) strsplit(args[2], ",")[[1]] else c("none", "rank", "auto")
n_splits <- if (length(args) >= 3) as.integer(args[3]) else 10L
suppressPackageStartupMessages(library(TPX))
options(tpx.threads = 1L)
source(file.path("bench", "functions.R"))

split_data <- function(set, split) {
  if (set %in% c("boston", "concrete")) {
    if (set == "boston") {
      d <- MASS::Boston
      X <- as.matrix(d[, setdiff(names(d), "medv")]); y <- d$medv; n <- 200L
    } else {
      d <- as.data.frame(get(utils::data("concrete", package = "modeldata", envir = environment())))
      X <- as.matrix(d[, 1:8]); y <- d$compressive_strength; n <- 824L
    }
    set.seed(split)
    tr <- sample(nrow(X), n)
    return(list(x = X[tr, ], y = y[tr], x_test = X[-tr, ], y_test = y[-tr]))
  }
  ds <- bench_datasets[[set]]
  bench_split(ds, 200L, 1000L, seed = 100L * split + nchar(set))
}

# Held-out rows whose prediction leaves the range of the responses of their
# k nearest training rows.
outside_neighbours <- function(s, pred, k = 10L) {
  sc <- apply(s$x, 2, sd); sc[sc == 0] <- 1
  A <- sweep(s$x, 2, sc, "/"); B <- sweep(s$x_test, 2, sc, "/")
  D <- outer(rowSums(B^2), rowSums(A^2), "+") - 2 * B %*% t(A)
  nb <- t(apply(D, 1, function(r) s$y[order(r)[seq_len(k)]]))
  sum(pred > apply(nb, 1, max) | pred < apply(nb, 1, min))
}

maxeval <- as.integer(Sys.getenv("TPX_SCALING_MAXEVAL", "100"))
noise <- if (set %in% names(bench_datasets)) bench_datasets[[set]]$noise else TRUE
rows <- list()
for (split in seq_len(n_splits)) {
  s <- split_data(set, split)
  for (way in ways) {
    t <- system.time(fit <- tpx(s$x, s$y, noise = noise, calibrate = FALSE, transform = way,
                                control = tpx_control(maxeval = maxeval)))[["elapsed"]]
    pred <- predict(fit, s$x_test)
    ranked <- sum(!vapply(fit$scaling$transform, is.null, NA))
    rows[[length(rows) + 1L]] <- data.frame(
      set = set, split = split, transform = way, maxeval = maxeval, ranked = ranked,
      rmse = sqrt(mean((pred - s$y_test)^2)),
      loo_rmse = sqrt(mean((s$y - fit$LOO_pred)^2)),
      above_max = max(pred) - max(s$y), outside = outside_neighbours(s, pred),
      seconds = t)
    print(rows[[length(rows)]], row.names = FALSE)
  }
}
res <- do.call(rbind, rows)
dir.create(file.path("bench", "results"), showWarnings = FALSE)
out <- file.path("bench", "results", "scaling.csv")
utils::write.table(res, out, sep = ",", row.names = FALSE, append = file.exists(out),
                   col.names = !file.exists(out))
agg <- aggregate(cbind(rmse, loo_rmse, outside, above_max, seconds) ~ transform, res, mean)
agg$worst_rmse <- aggregate(rmse ~ transform, res, max)$rmse
agg$ratio <- agg$rmse / agg$rmse[agg$transform == ways[1]]
cat(sprintf("\n%s, %d splits, maxeval = %d (means over splits):\n", set, n_splits, maxeval))
print(agg, digits = 4, row.names = FALSE)
