# Fit and predict: the borehole function (8 inputs) observed with noise,
# a model fitted on 300 rows, then held-out predictions with 90% intervals of
# every type, their held-out coverage and width.
suppressPackageStartupMessages(library(TPX))
source(file.path("tools", "borehole.R"))

fit_tpx <- get("tpx_fit_cpp", asNamespace("TPX"))
predict_tpx <- get("tpx_predict_cpp", asNamespace("TPX"))

set.seed(1)
n_train <- 300
n_test <- 300
p <- nrow(borehole_ranges)
U <- matrix(runif((n_train + n_test) * p), ncol = p,
            dimnames = list(NULL, rownames(borehole_ranges)))
y <- borehole(U) + rnorm(nrow(U), sd = 2)
train <- seq_len(n_train)
X_train <- U[train, ]
X_test <- U[-train, ]
y_test <- y[-train]

elapsed <- system.time(
  fit <- fit_tpx(X_train, y[train], theta = NA_real_, theta_fit = TRUE, noise = TRUE,
                 nugget = NA_real_, q = NA_real_, theta_bound_lower = NA_real_,
                 theta_bound_upper = NA_real_)
)[["elapsed"]]
cat(sprintf("Borehole function, n = %d training rows, p = %d inputs, noise sd 2\n", n_train, p))
cat(sprintf("fitted in %.1f s: theta = %.4g, nugget = %.4g, q = %g\n",
            elapsed, fit$theta, fit$nugget, fit$q))
cat("input weights:\n")
print(round(setNames(fit$w, colnames(U)), 4))
loo <- as.vector(fit$LOO_pred)
cat(sprintf("leave-one-out RMSE on the training rows: %.3f\n",
            sqrt(mean((y[train] - loo)^2))))

alpha <- 0.1
mean_pred <- as.vector(predict_tpx(fit, X_test, alpha, 0L, 0)$mean)
cat(sprintf("held-out RMSE (%d rows): %.3f (sd of the held-out response: %.1f)\n\n",
            n_test, sqrt(mean((y_test - mean_pred)^2)), sd(y_test)))

# Band half-width multiplier: the ceil((n + 1) * 0.9)-th smallest score.
scores <- sort(as.vector(fit$scores))
score_quantile <- scores[min(ceiling((n_train + 1) * (1 - alpha)), n_train)]

types <- c("1 band" = 1L, "2 union" = 2L, "3 hull" = 3L, "4 jackknife" = 4L)
rows <- lapply(types, function(type) {
  res <- predict_tpx(fit, X_test, alpha, type, score_quantile)
  covered <- mapply(function(iv, yi) any(iv[, "lower"] <= yi & yi <= iv[, "upper"]),
                    res$intervals, y_test)
  width <- vapply(res$intervals, function(iv) sum(iv[, "upper"] - iv[, "lower"]), numeric(1))
  c(coverage = mean(covered), mean_width = mean(width))
})
cat("90% prediction intervals on the held-out rows:\n")
print(round(do.call(rbind, rows), 3))
