# Prediction shared among the workers of the user's future plan. Each worker
# gets one share of the rows and the fit without its n x n kernel matrix,
# which the compiled code rebuilds, with the fit's own bits, once per call:
# the matrix is the largest part of the fit and costs less to rebuild than
# to send. The progress bar stays in this process; with progressr installed
# and a plan that has workers, their rows reach it through progressr.
# `bar` is that bar (made here when NULL and progress is shown).
predict_parallel <- function(object, X, type, alpha, score_quantile, chunk_size,
                             show_progress = interactive(), bar = NULL) {
  for (pkg in c("future", "future.apply")) {
    if (!requireNamespace(pkg, quietly = TRUE)) {
      stop(sprintf("parallel = TRUE needs the package '%s'", pkg), call. = FALSE)
    }
  }
  m <- nrow(X)
  k <- max(1L, min(future::nbrOfWorkers(), m))
  parts <- lapply(parallel::splitIndices(m, k), function(idx) X[idx, , drop = FALSE])
  light <- unclass(object)[setdiff(native_elements(), "R")]
  light$predict_local <- object[["predict_local", exact = TRUE]]
  run <- function(step) {
    future.apply::future_lapply(parts, predict_share, fit = light, type = type,
                                alpha = alpha, score_quantile = score_quantile,
                                chunk_size = chunk_size, step = step,
                                future.scheduling = 1, future.seed = NULL,
                                future.packages = "TPX")
  }
  if (is.null(bar) && isTRUE(show_progress) && relays_progress()) {
    bar <- rows_progress(m, TRUE)
  }
  res <- if (is.null(bar)) run(NULL) else with_worker_progress(m, run, bar)
  list(mean = unlist(lapply(res, `[[`, "mean"), use.names = FALSE),
       lower = unlist(lapply(res, `[[`, "lower"), use.names = FALSE),
       upper = unlist(lapply(res, `[[`, "upper"), use.names = FALSE),
       pieces = if (type == 2L) do.call(c, lapply(res, `[[`, "pieces")))
}

# `step` is a progressr progressor that takes the share's rows to the bar
# of the main process; without one, a share run here (a sequential plan)
# shows its own bar, as sequential prediction does.
predict_share <- function(X, fit, type, alpha, score_quantile, chunk_size, step = NULL) {
  bar <- if (is.null(step)) rows_progress(nrow(X), interactive()) else rows_relay(step, nrow(X))
  predict_native(fit, X, type, alpha, score_quantile, chunk_size, bar = bar)
}

# progressr is the channel only when it is installed and the plan's futures
# run in other processes.
relays_progress <- function() {
  requireNamespace("progressr", quietly = TRUE) && !inherits(future::plan(), "uniprocess")
}
