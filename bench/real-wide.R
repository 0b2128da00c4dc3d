# Why a local fit gives a few very wide intervals: the widest test rows of a
# fit saved by bench/real-wide-fit.R, their blended standard deviation taken
# apart by block (weight, mean, sd, how near the block's rows are in the
# fitted metric), the bounds' support there, and other blends of the same
# blocks' sds measured on all test rows.
#   Rscript --vanilla bench/real-wide.R FILE.rds [TOP]
source(file.path("bench", "real-data.R"))
suppressPackageStartupMessages(library(TPX))
options(tpx.threads = as.integer(Sys.getenv("TPX_THREADS", "1")))
args <- commandArgs(trailingOnly = TRUE)
saved <- readRDS(args[1L])
top <- if (length(args) > 1L) as.integer(args[2L]) else 12L
ns <- asNamespace("TPX")
fit <- saved$fit
level <- 0.9
truth <- saved$test[[saved$response]]
X <- ns$apply_scaling(ns$new_inputs(fit, saved$test), fit$scaling)
w <- as.numeric(fit$w)
t2 <- fit$theta^2
q <- fit$q
l <- fit$blocks
hyper <- ns$local_hyper(fit, l$parts)
cat(sprintf("theta %.4g, nugget %.3g, q %.3g, parts %d, blocks %d of %d rows, blend %d\n",
            fit$theta, fit$nugget, fit$q, l$parts, length(l$members), l$size, l$blend))
cat("w:", paste(sprintf("%s=%.3g", colnames(fit$X_train), w), collapse = " "), "\n")
for (s in saved$searches) {
  cat(sprintf("  %-18s theta %.4g nugget %.3g | w %s\n", s$kind, s$theta, s$nugget,
              paste(sprintf("%.3g", s$w), collapse = " ")))
}
cat("fallback blocks:", l$fallback, "; theta per block:",
    paste(unique(signif(l$theta, 4)), collapse = " "), "\n")

# every block's mean and sd at every test row, as local_blocks() blends them
a <- ns$tpx_local_assign_cpp(l$centres, X, w, l$blend)
n <- nrow(X)
B <- length(l$members)
slots <- split(seq_along(a$block), factor(a$block, levels = seq_len(B)))
used <- which(lengths(slots) > 0L)
clients <- lapply(slots[used], function(s) as.integer((s - 1L) %% n + 1L))
kept <- list(v = l$v[used], d = l$d[used], dealt = l$dealt[used], theta = l$theta[used],
             nugget = l$nugget[used])
run <- ns$local_kept_native(fit$X_train, hyper, l$members[used], kept, clients, X, TRUE,
                            ns$usable_factors(l), used)
MU <- SD <- matrix(NA_real_, n, ncol(a$block))
idx <- unlist(slots[used], use.names = FALSE)
MU[idx] <- unlist(run$mu, use.names = FALSE)
SD[idx] <- unlist(run$sd, use.names = FALSE)
W <- a$weight / rowSums(a$weight)
mult <- ns$band_multiplier(fit$scores, level)
mean0 <- rowSums(W * MU)
sd0 <- rowSums(W * SD)

options(tpx.bounds = "none")
raw <- suppressWarnings(predict(fit, saved$test, interval = "prediction", level = level))
cat(sprintf("check: blended sd reproduces predict(): max |rel diff| %.2g\n",
            max(abs(2 * mult * sd0 - (raw[, "upr"] - raw[, "lwr"])) /
                  (raw[, "upr"] - raw[, "lwr"]))))
options(tpx.bounds = "shrink")
bounded <- suppressWarnings(ns$bound_prediction(fit, X, raw, NULL, level))
options(tpx.bounds = NULL)
touched <- attr(bounded, "bounded")
width <- bounded[, "upr"] - bounded[, "lwr"]
h0 <- ns$free_half_width(as.numeric(fit$y_train), level)
cat(sprintf("widths (bounds shrink): median %.4f, q99 %.4f (q99/median %.2f), max %.3f, cap %.3f; %d means / %d intervals bounded\n",
            median(width), quantile(width, 0.99), quantile(width, 0.99) / median(width),
            max(width), 2 * h0, length(touched$mean), length(touched$spread)))

# the widest rows, block by block
sup <- ns$row_support(fit, X, raw[, "fit"], TRUE)
d1 <- ns$tpx_nearest_dist2_cpp(fit$X_train, w, X)
ref <- fit$blocks$support
cat(sprintf("support reference distance^2 %.4g (theta^2 %.4g)\n", ref, t2))
near_member <- function(i, b) {
  M <- fit$X_train[l$members[[b]], , drop = FALSE]
  min(ns$weighted_dist2(X[rep(i, nrow(M)), , drop = FALSE], M, w))
}
ord <- order(width, decreasing = TRUE)[seq_len(top)]
for (i in ord) {
  cat(sprintf(paste0("\nrow %d: width %.3f (raw %.3f, %.1f x median), |error| %.3f, ",
                     "covered %s, nearest row D/theta^2 %.3g (ref %.3g), lambda %.2f%s\n"),
              i, width[i], raw[i, "upr"] - raw[i, "lwr"], width[i] / median(width),
              abs(truth[i] - bounded[i, "fit"]),
              truth[i] >= bounded[i, "lwr"] & truth[i] <= bounded[i, "upr"], d1[i] / t2,
              ref / t2, sup$lambda[i],
              if (i %in% touched$spread) ", capped" else if (i %in% touched$mean) ", mean moved" else ""))
  cat("  inputs:", paste(sprintf("%.3g", X[i, ]), collapse = " "), "\n")
  for (k in seq_len(ncol(a$block))) {
    b <- a$block[i, k]
    dm <- near_member(i, b)
    cat(sprintf("  block %4d: weight %.3f, mean %.3f, sd %.4f (share of sd %.2f), nearest member D/theta^2 %.3g, kernel %.3g\n",
                b, W[i, k], MU[i, k], SD[i, k], W[i, k] * SD[i, k] / sd0[i], dm / t2,
                (1 + dm / t2)^-q))
  }
}

# other blends of the same blocks' sds, on all test rows (after the bounds)
blend_stats <- function(sd) {
  p <- raw
  p[, "lwr"] <- raw[, "fit"] - mult * sd
  p[, "upr"] <- raw[, "fit"] + mult * sd
  b <- suppressWarnings(ns$bound_prediction(fit, X, p, NULL, level))
  wd <- b[, "upr"] - b[, "lwr"]
  c(coverage = mean(truth >= b[, "lwr"] & truth <= b[, "upr"]), width = mean(wd),
    q99_median = unname(quantile(wd, 0.99) / median(wd)), rmse = sqrt(mean((truth - b[, "fit"])^2)))
}
options(tpx.bounds = "shrink")
cands <- list(
  `weighted sd (now)` = sd0,
  `weighted variance` = sqrt(rowSums(W * SD^2)),
  `weighted precision` = 1 / sqrt(rowSums(W / SD^2)),
  `nearest block's sd` = SD[, 1L],
  `smallest block sd` = apply(SD, 1L, min))
cat("\nblend of the blocks' sds (intervals rescaled by the same multiplier; bounds shrink):\n")
print(round(do.call(rbind, lapply(cands, blend_stats)), 4))
saveRDS(list(MU = MU, SD = SD, W = W, block = a$block, raw = raw, bounded = bounded, truth = truth,
             mult = mult, d1 = d1, lambda = sup$lambda),
        sub("\\.rds$", "-blocks.rds", args[1L]))
