# Adaptive scores with and without the share of the global scale mixed into
# every local scale (the guard that keeps a local scale from shrinking to
# nothing where the residuals are small). Data: MASS::cpus (209 rows, 6
# inputs, a response spread over three orders of magnitude), 20 random splits
# of 160 training rows, 90% "prediction" intervals on the held-out rows.
# Prints coverage per split and its mean and minimum for the constant scores,
# the adaptive scores without the guard (shrink 0 only) and with it.
# Run from the package root: R_LIBS=... Rscript --vanilla bench/local-scale-floor.R [splits]
suppressPackageStartupMessages(library(TPX))
options(tpx.threads = 1)
args <- commandArgs(TRUE)
splits <- if (length(args)) as.integer(args[1]) else 20L
data <- MASS::cpus[, c("syct", "mmin", "mmax", "cach", "chmin", "chmax", "perf")]
level <- 0.9
n_train <- 160L
ns <- asNamespace("TPX")
shrinks <- get("local_scale_shrinks", ns)
adaptive_with <- function(fit, test, grid) {
  utils::assignInNamespace("local_scale_shrinks", grid, "TPX")
  on.exit(utils::assignInNamespace("local_scale_shrinks", shrinks, "TPX"))
  fit$local_scale <- get("local_scale_of", ns)(fit)
  # edited on purpose: sealed again, or every method refuses it
  fit <- get("seal_fit", ns)(fit)
  list(pred = predict(fit, test, interval = "prediction", level = level, scores = "adaptive"),
       shrink = fit$local_scale$shrink, bandwidth = fit$local_scale$bandwidth)
}
covered <- function(p, y) mean(y >= p[, "lwr"] & y <= p[, "upr"])
width <- function(p) mean(p[, "upr"] - p[, "lwr"])
rows <- lapply(seq_len(splits), function(k) {
  set.seed(k)
  train <- sample(nrow(data), n_train)
  fit <- tpx(perf ~ ., data = data[train, ])
  test <- data[-train, ]
  constant <- predict(fit, test, interval = "prediction", level = level)
  before <- adaptive_with(fit, test, 0)
  after <- adaptive_with(fit, test, shrinks)
  data.frame(split = k, constant = covered(constant, test$perf),
             adaptive_before = covered(before$pred, test$perf),
             adaptive_after = covered(after$pred, test$perf),
             shrink = after$shrink, bandwidth_before = before$bandwidth,
             bandwidth_after = after$bandwidth,
             width_constant = width(constant), width_before = width(before$pred),
             width_after = width(after$pred))
})
res <- do.call(rbind, rows)
print(format(res, digits = 3), row.names = FALSE)
cat(sprintf("\n%d splits, 90%% intervals, coverage mean (min):\n", splits))
for (col in c("constant", "adaptive_before", "adaptive_after")) {
  cat(sprintf("  %-16s %.3f (%.3f)\n", col, mean(res[[col]]), min(res[[col]])))
}
cat(sprintf("mean width: constant %.1f, adaptive before %.1f, after %.1f\n",
            mean(res$width_constant), mean(res$width_before), mean(res$width_after)))
cat("shrinks chosen:", paste(names(table(res$shrink)), table(res$shrink), sep = " x", collapse = ", "), "\n")
