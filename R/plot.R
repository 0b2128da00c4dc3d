#' Diagnostic plots of a TPX fit
#'
#' Three plots in base graphics: (1) leave-one-out predictions against the
#' observed responses, each with its leave-one-out `"band"` interval at
#' `level` (rows whose interval misses the observed value are drawn in red,
#' as the legend says); (2) the input weights as horizontal bars, largest
#' first, one bar per variable of the model: the weights of a factor's 0/1
#' columns (or of the basis columns of a term such as `poly(x, 2)`) are
#' summed into one bar, as the axis label says, with a dashed line at the
#' equal weight per column times the variable's columns; (3) leave-one-out
#' residuals against leave-one-out predictions, with a smooth line, to show
#' a trend or a spread that changes with the level.
#'
#' @param x A fit from [tpx()].
#' @param which Which plots to draw: any of 1, 2 and 3.
#' @param level Level of the band intervals of plot 1.
#' @param ask Whether to ask before each new page, as in [stats::plot.lm()].
#' @param ... Further graphical parameters for [graphics::plot.default()]
#'   (plots 1 and 3) and [graphics::barplot()] (plot 2).
#' @return `x`, invisibly.
#' @seealso [tpx()], [summary.tpx()]
#' @examples
#' fit <- tpx(mpg ~ wt + hp + qsec + factor(cyl), data = mtcars)
#' op <- par(mfrow = c(1, 3))
#' plot(fit)
#' par(op)
#' @export
plot.tpx <- function(x, which = c(1L, 2L, 3L), level = 0.95,
                     ask = prod(graphics::par("mfcol")) < length(which) &&
                       grDevices::dev.interactive(), ...) {
  if (!is.numeric(which) || !all(which %in% 1:3)) {
    stop("'which' must hold plot numbers 1, 2 and/or 3", call. = FALSE)
  }
  check_level(level)
  check_tpx_object(x)
  if (ask) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old))
  }
  if (1L %in% which) plot_loo(x, level, ...)
  if (2L %in% which) plot_weights(x, ...)
  if (3L %in% which) plot_residuals(x, ...)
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
  graphics::legend("topleft", bty = "n", pch = 19, col = c("black", "red"),
                   legend = c("inside its band", "outside its band"), cex = 0.8)
}

# Weights summed per variable of the model: a factor's levels, a term's
# basis columns count as one.
variable_weights <- function(x) {
  groups <- if (is.null(x$input_terms)) names(x$w) else x$input_terms
  groups <- factor(groups, levels = unique(groups))
  list(w = vapply(split(as.numeric(x$w), groups), sum, 0), size = as.numeric(table(groups)))
}

plot_weights <- function(x, ...) {
  vw <- variable_weights(x)
  o <- order(vw$w)
  w <- vw$w[o]
  summed <- any(vw$size > 1)
  # room in the left margin for the longest name, within reason
  labels <- names(w)
  long <- nchar(labels) > 30L
  labels[long] <- paste0(substr(labels[long], 1L, 28L), "..")
  op <- graphics::par(mar = c(5, 1 + min(max(nchar(labels)), 30) * 0.55, 4, 2) + 0.1)
  on.exit(graphics::par(op))
  graphics::barplot(w, names.arg = labels, horiz = TRUE, las = 1L,
                    xlab = if (summed) "input weight (summed over each variable's columns)" else
                      "input weight",
                    main = "Input weights", ...)
  ref <- vw$size[o] / length(x$w)
  graphics::segments(ref, seq_along(w) * 1.2 - 1, ref, seq_along(w) * 1.2 - 0.2,
                     lty = 2, col = "grey30")
}

plot_residuals <- function(x, ...) {
  pred <- as.numeric(x$LOO_pred)
  r <- as.numeric(x$y_train) - pred
  graphics::plot(pred, r, xlab = "leave-one-out prediction",
                 ylab = "leave-one-out residual", main = "Residuals", pch = 19, cex = 0.7, ...)
  graphics::abline(h = 0, lty = 2, col = "grey50")
  if (length(unique(pred)) > 3L) {
    sm <- stats::lowess(pred, r)
    graphics::lines(sm, col = "steelblue", lwd = 2)
  }
}
