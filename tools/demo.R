# Demo: a fit object from known hyperparameters on mtcars (mpg from weight,
# horsepower and quarter-mile time), then predictions with intervals of every
# type for held-out cars. Fitting proper will replace the hand-built object.
suppressPackageStartupMessages(library(TPX))

# Everything prediction reads, computed in plain R for given hyperparameters.
fit_object <- function(X, y, theta, q, nugget, w) {
  s <- theta^(2 * q)
  Xw <- sweep(X, 2, sqrt(w), "*")
  R <- (1 + as.matrix(dist(Xw))^2 / theta^2)^(-q)
  diag(R) <- 1 + nugget
  d <- s / (rowSums(R) - diag(R))
  Rd <- drop(R %*% d)
  Ri <- solve(R)
  v <- drop(Ri %*% (y * Rd))
  b <- diag(Ri %*% (y * R))
  dInv <- diag(Ri)
  # leave-one-out predictions and their standard deviations, closed form
  o <- Rd - diag(R) * d
  loo <- -((v - y * Rd * dInv) - (b - diag(R) * y * dInv) * d) / (dInv * o)
  sd_loo <- sqrt(s^2 / (o^2 * dInv))
  col <- function(x) matrix(x, ncol = 1)
  list(w = w, theta = theta, nugget = nugget, q = q, noise = TRUE,
       LOO_pred = col(loo), scores = col(abs(y - loo) / sd_loo), R = R, d = col(d),
       Rd = col(Rd), dInv = col(dInv), v = col(v), b = col(b), Xw_train = Xw,
       mu = sum(y * Rd * d) / sum(d * Rd), X_train = X, y_train = col(y),
       p = ncol(X))
}

X <- scale(as.matrix(mtcars[, c("wt", "hp", "qsec")]))
attributes(X)[c("scaled:center", "scaled:scale")] <- NULL
y <- mtcars$mpg
test <- seq(3, nrow(X), by = 5)
fit <- fit_object(X[-test, ], y[-test], theta = 1, q = 1.5, nugget = 0.05,
                  w = c(0.5, 0.3, 0.2))
newdata <- X[test, , drop = FALSE]
alpha <- 0.1

cat(sprintf("TPX demo: %d training cars, %d held out, alpha = %g\n\n",
            nrow(fit$X_train), length(test), alpha))
out <- data.frame(car = rownames(mtcars)[test], mpg = y[test])
out$mean <- round(TPX:::tpx_predict_cpp(fit, newdata, alpha, 0L, 0)$mean[, 1], 2)
labels <- c("band", "union", "outer", "jackknife+")
# the band's half-width multiplier: the (1 - alpha) quantile of the scores
score_quantile <- unname(quantile(fit$scores, 1 - alpha))
covered <- c()
for (type in 1:4) {
  res <- TPX:::tpx_predict_cpp(fit, newdata, alpha, type, score_quantile)
  # type 2 reports only the union of the candidate intervals, as matrices
  lo <- vapply(res$intervals, function(m) if (nrow(m)) min(m[, 1]) else NaN, 0)
  hi <- vapply(res$intervals, function(m) if (nrow(m)) max(m[, 2]) else NaN, 0)
  out[[sprintf("%d %s", type, labels[type])]] <- sprintf("[%.1f, %.1f]", lo, hi)
  covered[labels[type]] <- mean(out$mpg >= lo & out$mpg <= hi)
}
print(out, row.names = FALSE)
cat("\nshare of held-out cars inside the intervals:\n")
print(round(covered, 2))
