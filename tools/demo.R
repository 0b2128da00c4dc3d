# What a user does first: fit tpx() to the borehole function (water flow
# through a borehole, 8 inputs) observed with noise, predict held-out rows
# with prediction intervals, and compare their held-out coverage with what
# summary() estimated from the training rows alone. Writes one PNG.
# Usage (from the package root): Rscript tools/demo.R [PNG path]
suppressPackageStartupMessages(library(TPX))

ranges <- rbind(
  rw = c(0.05, 0.15), r = c(100, 50000), Tu = c(63070, 115600), Hu = c(990, 1110),
  Tl = c(63.1, 116), Hl = c(700, 820), L = c(1120, 1680), Kw = c(9855, 12045)
)
borehole <- function(d) {
  lr <- log(d$r / d$rw)
  2 * pi * d$Tu * (d$Hu - d$Hl) /
    (lr * (1 + 2 * d$L * d$Tu / (lr * d$rw^2 * d$Kw) + d$Tu / d$Tl))
}

set.seed(1)
n_train <- 250
n_test <- 500
draw <- function(n) {
  as.data.frame(lapply(setNames(seq_len(nrow(ranges)), rownames(ranges)),
                       function(j) stats::runif(n, ranges[j, 1], ranges[j, 2])))
}
train <- draw(n_train)
test <- draw(n_test)
train$flow <- borehole(train) + stats::rnorm(n_train, sd = 2)
test$flow <- borehole(test) + stats::rnorm(n_test, sd = 2)

cat(sprintf("Borehole function: %d training rows, %d held-out rows, 8 inputs, noise sd 2\n\n",
            n_train, n_test))
elapsed <- system.time(fit <- tpx(flow ~ ., data = train))[["elapsed"]]
print(fit)
cat(sprintf("(fitted in %.1f s)\n\n", elapsed))

levels <- c(0.8, 0.9, 0.95)
est <- summary(fit, levels = levels)$coverage
rows <- lapply(levels, function(l) {
  p <- predict(fit, test, interval = "prediction", level = l)
  b <- predict(fit, test, interval = "band", level = l)
  data.frame(level = l,
             estimated = est$coverage[est$level == l],
             prediction = mean(test$flow >= p[, "lwr"] & test$flow <= p[, "upr"]),
             width = mean(p[, "upr"] - p[, "lwr"]),
             band = mean(test$flow >= b[, "lwr"] & test$flow <= b[, "upr"]))
})
tab <- do.call(rbind, rows)
mean_pred <- predict(fit, test)
cat(sprintf("Held-out RMSE: %.3f (sd of the held-out flow: %.1f)\n\n",
            sqrt(mean((test$flow - mean_pred)^2)), stats::sd(test$flow)))
cat("Coverage on the held-out rows, next to summary()'s estimate from the training rows:\n")
cat("  estimated:  summary(fit)$coverage (band intervals, estimated across the halves)\n")
cat("  prediction: predict(fit, test, interval = \"prediction\"), with its mean width\n")
cat("  band:       predict(fit, test, interval = \"band\")\n")
print(format(tab, digits = 3), row.names = FALSE)

args <- commandArgs(trailingOnly = TRUE)
png_path <- if (length(args)) args[1] else "tpx-demo.png"
p <- predict(fit, test, interval = "prediction", level = 0.9)
inside <- test$flow >= p[, "lwr"] & test$flow <= p[, "upr"]
grDevices::png(png_path, width = 900, height = 700, res = 110)
lim <- range(test$flow, p[, c("lwr", "upr")])
plot(p[, "fit"], test$flow, type = "n", xlim = lim, ylim = lim,
     xlab = "predicted flow", ylab = "observed flow",
     main = sprintf("Borehole, %d held-out rows: 90%% prediction intervals cover %.1f%%",
                    n_test, 100 * mean(inside)))
graphics::segments(p[, "lwr"], test$flow, p[, "upr"], test$flow,
                   col = ifelse(inside, "grey70", "tomato"))
graphics::points(p[, "fit"], test$flow, pch = 20, cex = 0.6,
                 col = ifelse(inside, "grey20", "red3"))
graphics::abline(0, 1, lty = 2)
graphics::legend("topleft", bty = "n",
                 legend = c("interval covers the observed flow", "interval misses it"),
                 col = c("grey70", "tomato"), lwd = 2)
invisible(grDevices::dev.off())
cat(sprintf("\nPlot of the held-out rows (observed against predicted, with intervals): %s\n",
            normalizePath(png_path)))
