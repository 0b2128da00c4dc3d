#' Diagnostic plots of a TPX fit
#'
#' Two plots in base graphics: (1) leave-one-out predictions against the
#' observed responses, each with its leave-one-out `"band"` interval at
#' `level` (rows whose interval misses the observed value are drawn in red);
#' (2) the input weights as a bar chart, largest first, with a dashed line at
#' the equal weight 1/p.
#'
#' @param x A fit from [tpx()].
#' @param which Which plots to draw: 1, 2 or both.
#' @param level Level of the band intervals of plot 1.
#' @param ask Whether to ask before each new page, as in [stats::plot.lm()].
#' @param ... Further graphical parameters for [graphics::plot.default()]
#'   (plot 1) and [graphics::barplot()] (plot 2).
#' @return `x`, invisibly.
#' @seealso [tpx()], [summary.tpx()]
#' @examples
#' fit <- tpx(mpg ~ wt + hp + qsec, data = mtcars)
#' op <- par(mfrow = c(1, 2))
#' plot(fit)
#' par(op)
#' @export
plot.tpx <- function(x, which = c(1L, 2L), level = 0.95,
                     ask = prod(graphics::par("mfcol")) < length(which) &&
                       grDevices::dev.interactive(), ...) {
  if (!is.numeric(which) || !all(which %in% 1:2)) {
    stop("'which' must hold plot numbers 1 and/or 2", call. = FALSE)
  }
  check_level(level)
  check_tpx_object(x)
  if (ask) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old))
  }
  if (1L %in% which) plot_loo(x, level, ...)
  if (2L %in% which) plot_weights(x, ...)
  invisible(x)
}

plot_loo <- function(x, level, ...) {
  y <- as.numeric(x$y_train)
  pred <- as.numeric(x$LOO_pred)
  scores <- as.numeric(x$scores)
  # a plain score is |residual| / sd, so the leave-one-out sd is recovered
  # from it; cross-fitted fits keep the sd itself
  sd_loo <- if (is.null(x$loo_sd)) abs(y - pred) / scores else x$loo_sd
  half <- band_multiplier(scores, level) * sd_loo
  lwr <- pred - half
  upr <- pred + half
  inside <- !is.na(lwr) & y >= lwr & y <= upr
  lim <- range(y, lwr[is.finite(lwr)], upr[is.finite(upr)])
  resp <- if (is.null(x$response_name)) "response" else x$response_name
  graphics::plot(y, pred, xlim = range(y), ylim = lim,
                 xlab = paste("observed", resp),
                 ylab = "leave-one-out prediction",
                 main = sprintf("Leave-one-out, %g%% band", 100 * level),
                 type = "n", ...)
  graphics::abline(0, 1, lty = 2, col = "grey50")
  ok <- is.finite(lwr) & is.finite(upr)
  graphics::segments(y[ok], lwr[ok], y[ok], upr[ok],
                     col = ifelse(inside[ok], "grey60", "red"))
  graphics::points(y, pred, pch = 19, cex = 0.7,
                   col = ifelse(inside, "black", "red"))
}

plot_weights <- function(x, ...) {
  w <- sort(x$w, decreasing = TRUE)
  graphics::barplot(w, ylab = "input weight", main = "Input weights",
                    las = 2L, ...)
  graphics::abline(h = 1 / length(w), lty = 2, col = "grey50")
}
