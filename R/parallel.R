# Prediction shared among the workers of the user's future plan. Each worker
# gets one share of the rows and the fit without its n x n kernel matrix,
# which the compiled code rebuilds, with the fit's own bits, once per call:
# the matrix is the largest part of the fit and costs less to rebuild than
# to send.
predict_parallel <- function(object, X, type, alpha, score_quantile, chunk_size) {
  for (pkg in c("future", "future.apply")) {
    if (!requireNamespace(pkg, quietly = TRUE)) {
      stop(sprintf("parallel = TRUE needs the package '%s'", pkg), call. = FALSE)
    }
  }
  m <- nrow(X)
  k <- max(1L, min(future::nbrOfWorkers(), m))
  shares <- split(seq_len(m), ceiling(seq_len(m) * k / m))
  parts <- lapply(shares, function(idx) X[idx, , drop = FALSE])
  light <- unclass(object)[setdiff(native_elements, "R")]
  light$predict_local <- object[["predict_local", exact = TRUE]]
  res <- future.apply::future_lapply(parts, predict_share, fit = light, type = type,
                                     alpha = alpha, score_quantile = score_quantile,
                                     chunk_size = chunk_size,
                                     future.scheduling = 1, future.seed = NULL,
                                     future.packages = "TPX")
  list(mean = unlist(lapply(res, `[[`, "mean"), use.names = FALSE),
       lower = unlist(lapply(res, `[[`, "lower"), use.names = FALSE),
       upper = unlist(lapply(res, `[[`, "upper"), use.names = FALSE),
       pieces = if (type == 2L) do.call(c, lapply(res, `[[`, "pieces")))
}

predict_share <- function(X, fit, type, alpha, score_quantile, chunk_size) {
  predict_native(fit, X, type, alpha, score_quantile, chunk_size)
}

# The elements of the native fit object, in the native routine's order.
native_elements <- c("w", "theta", "nugget", "q", "noise", "LOO_pred", "scores", "R",
                     "d", "Rd", "dInv", "v", "b", "Xw_train", "mu", "X_train",
                     "y_train", "p")
