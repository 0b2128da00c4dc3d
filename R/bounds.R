# Predictions kept within what the training data support, for both models.
#
#   bound_prediction(object, X, fit, se = NULL, level = NULL)
#
# object: a fit (exact or local; X_train, y_train, w, theta and q are read).
# X: the new rows, scaled as X_train. fit: the assembled result, a vector of
# means or a fit/lwr/upr matrix (with "intervals" for the union); se: the
# se.fit vector or NULL; level: the intervals' level (when fit is a matrix).
# Returns fit, or list(fit = , se.fit = ) when se is given; touched rows are
# listed in the attribute "bounded" of fit (list(mean = , spread = ), row
# positions) and counted in one warning.
#
# The rule. A row's support is the kernel between it and its nearest
# training row, in the fit's metric, relative to the kernel at the reference
# distance (the 99th percentile of the training rows' own nearest-row
# distances), doubled and at most 1: it fades only once the row is clearly
# farther out than the training rows are from each other. A mean more than
# one sd of the responses beyond their range lowers it too, to 0 at two sd
# beyond (a smooth response does rise a little past its largest observed
# value, and an emulator's mean there is kept): on diamonds a depth of 0 mm, near the other rows in the fitted
# metric, still sends the ratio of sums to a log price of -23 or 117.
# As the support vanishes the mean moves to the kernel-weighted mean of the
# responses of its nearest training rows (judged without the inputs on which
# the row lies outside the training ranges), the half-widths to that of the
# interval that ignores the inputs, and se.fit to the responses' sd. The
# kernel's far-field limit is a ratio of sums that extrapolates freely (a
# log price of 34 where the responses span 4.8 to 9.8), while the
# neighbours' responses are what a forest would average there.
#
# Then the mean of every row without full support is kept within the
# training responses' range: a new response falls within the range of n
# exchangeable ones with probability (n - 1) / (n + 1), and the clamp only
# brings the mean nearer to any value inside. (On diamonds, rows with x = y
# = z = 0 have twins in the training rows and full distance support, yet get
# a log price of 11.1 where the responses end at 9.8: 1.3 sd beyond.)
# Supported rows keep the model's mean: clamping them all cost 6% of the
# held-out RMSE of the borehole demo.
#
# Every row: no interval wider than the training responses' own
# conformal interval about their median at the same level (half-width the
# ceiling((n + 1) level)-th smallest |y - median(y)|); a wider one becomes
# the mean -/+ that half-width. No se.fit above the responses' sd.
#
# options(tpx.bounds = ) chooses the rule: "shrink" (default), "clamp" (the
# means only kept within the responses' range, not moved toward the
# neighbours), "none".

bounds_rules <- c("shrink", "clamp", "none")

# Percentile of the training rows' nearest-row distances that is the
# reference, the rows it is taken from, and the neighbours whose responses a
# row without support moves to.
support_percentile <- 0.99
support_reference_rows <- 2000L
support_neighbours <- 20L
# The support fades only once the kernel to the nearest row has fallen to
# 1 / margin of its value at the reference distance: a row just past it is
# as well supported as the training rows there, and is left alone.
support_margin <- 2
# Excess of a mean beyond the responses' range, in their sd, at which its
# support is gone. Measured on diamonds (log price): at 1, 2, 3 and with
# the clamp alone, RMSE 0.55, 0.83, 1.00 and 2.00 on the 23 rows with
# impossible inputs (trained without them), 0.111, 0.106, 0.105 and 0.105
# on a random split whose training rows hold their like.
support_excess <- 2

bounds_rule <- function() {
  rule <- getOption("tpx.bounds", "shrink")
  if (isTRUE(rule)) rule <- "shrink"
  if (isFALSE(rule)) rule <- "none"
  if (!is.character(rule) || length(rule) != 1L || !rule %in% bounds_rules) {
    stop("option 'tpx.bounds' must be TRUE, FALSE, \"shrink\", \"clamp\" or \"none\"",
         call. = FALSE)
  }
  rule
}

bound_prediction <- function(object, X, fit, se = NULL, level = NULL) {
  result <- function(fit) {
    attr(fit, "unseen_levels") <- attr(X, "unseen_levels")  # see unseen_level_inputs()
    if (is.null(se)) fit else list(fit = fit, se.fit = se)
  }
  rule <- bounds_rule()
  # the training rows themselves (predict(fit), fitted()) get the model's fit
  # to its own data
  if (rule == "none" || identical(unname(X), unname(object$X_train))) return(result(fit))
  interval <- is.matrix(fit)
  mean <- as.numeric(if (interval) fit[, "fit"] else fit)
  y <- as.numeric(object$y_train)
  rows <- which(unname(is.finite(mean) & rowSums(!is.finite(X)) == 0L))
  touched_mean <- touched_spread <- integer(0)
  lambda <- rep(1, length(mean))
  if (length(rows)) {
    s <- row_support(object, X[rows, , drop = FALSE], mean[rows], rule == "shrink")
    lambda[rows] <- s$lambda
    target <- mean[rows]
    far <- which(s$lambda < 1)
    if (rule == "shrink") {
      target[far] <- s$lambda[far] * target[far] + (1 - s$lambda[far]) * s$near[far]
    }
    # a supported row keeps the model's mean, also a little beyond the range
    # (a smooth response rises past its largest observed value)
    target[far] <- pmin(pmax(target[far], min(y)), max(y))
    # listed: the rows whose mean is no longer the model's (under "clamp" a
    # row without support whose mean lies within the range keeps it)
    touched_mean <- rows[target != mean[rows]]
    mean[rows] <- target
    adjusted <- rows[lambda[rows] < 1]
    if (interval) {
      h0 <- free_half_width(y, level)
      lwr <- fit[, "lwr"]
      upr <- fit[, "upr"]
      # the half-widths move to the inputs-free one as the support vanishes,
      # about the moved mean
      l <- lambda[adjusted]
      lwr[adjusted] <- mean[adjusted] - (l * (fit[adjusted, "fit"] - lwr[adjusted]) + (1 - l) * h0)
      upr[adjusted] <- mean[adjusted] + (l * (upr[adjusted] - fit[adjusted, "fit"]) + (1 - l) * h0)
      wide <- rows[is.finite(upr[rows] - lwr[rows]) & upr[rows] - lwr[rows] > 2 * h0]
      lwr[wide] <- mean[wide] - h0
      upr[wide] <- mean[wide] + h0
      # the rows whose half-widths about the mean are no longer the model's
      moved <- function(new, old) !is.na(new) & (is.na(old) | new != old)
      touched_spread <- rows[moved(mean[rows] - lwr[rows], fit[rows, "fit"] - fit[rows, "lwr"]) |
                               moved(upr[rows] - mean[rows], fit[rows, "upr"] - fit[rows, "fit"])]
      changed <- sort(unique(c(touched_mean, touched_spread)))
      fit[, "lwr"] <- lwr
      fit[, "upr"] <- upr
      pieces <- attr(fit, "intervals")
      if (!is.null(pieces) && length(changed)) {
        for (i in changed) {
          pieces[[i]] <- matrix(fit[i, c("lwr", "upr")], 1L, 2L,
                                dimnames = list(NULL, c("lower", "upper")))
        }
        attr(fit, "intervals") <- pieces
      }
      fit[, "fit"] <- mean
    } else {
      fit[] <- mean
    }
  }
  if (!is.null(se)) {
    sy <- stats::sd(y)
    ok <- which(is.finite(se))
    before <- se
    se[ok] <- lambda[ok] * se[ok] + (1 - lambda[ok]) * sy
    se[ok[se[ok] > sy]] <- sy
    touched_spread <- sort(unique(c(touched_spread, ok[se[ok] != before[ok]])))
  }
  touched_mean <- sort(touched_mean)
  if (length(touched_mean) || length(touched_spread)) {
    attr(fit, "bounded") <- list(mean = touched_mean, spread = touched_spread)
    warn_bounded(length(touched_mean), length(touched_spread), range(y), rule)
  }
  result(fit)
}

# One sentence per kind of change, each saying what its rule did.
warn_bounded <- function(means, spreads, yrange, rule) {
  range_text <- sprintf("[%.4g, %.4g]", yrange[1L], yrange[2L])
  parts <- c(
    if (means && rule == "shrink") {
      sprintf(paste0("%d row(s) of 'newdata' lie beyond the training rows' support ",
                     "(far from them, or with a mean outside the training responses' ",
                     "range %s): their mean was moved toward their nearest ",
                     "rows' responses, within that range"), means, range_text)
    },
    if (means && rule == "clamp") {
      sprintf(paste0("%d row(s) of 'newdata' lie beyond the training rows' support with a ",
                     "mean outside the training responses' range %s: their mean was set ",
                     "to the nearer end of that range"), means, range_text)
    },
    if (spreads) sprintf(paste0("%d row(s) had their interval (or se.fit) moved toward the one ",
                                "that ignores the inputs, as far as they lack support, or ",
                                "capped at it"), spreads))
  warning(paste0(paste(parts, collapse = "; "), "; see attr(, \"bounded\")"), call. = FALSE)
}

# Half-width of the training responses' own conformal interval about their
# median at `level`.
free_half_width <- function(y, level) {
  r <- sort(abs(y - stats::median(y)))
  r[min(ceiling((length(r) + 1) * level), length(r))]
}

# Support of the rows of X (scaled as the training rows) whose means are
# `mean`: `lambda` in [0, 1] and, with `near`, the kernel-weighted mean of the responses of the
# nearest training rows of each row with lambda < 1 (NA elsewhere). Those
# neighbours are found without the inputs on which the row lies outside the
# training range: a value no training row has (a diamond 0 mm deep) tells
# nothing of the response, and would pick as neighbours the rows nearest
# that value instead of those alike in every other input.
row_support <- function(object, X, mean = NULL, near = TRUE) {
  Xt <- object$X_train
  w <- as.numeric(object$w)
  y <- as.numeric(object$y_train)
  t2 <- object$theta^2
  q <- object$q
  d1 <- tpx_nearest_dist2_cpp(Xt, w, X)
  ref <- support_reference_of(object)
  lambda <- pmin(1, support_margin * ((1 + ref / t2) / (1 + d1 / t2))^q)
  if (!is.null(mean)) {
    # a mean beyond the responses' range by support_excess sd has no support
    # whatever the distance (a row just outside an input's range can make
    # the ratio of sums swing)
    excess <- pmax(min(y) - mean, mean - max(y), 0)
    s <- stats::sd(y)
    lambda <- pmin(lambda, pmax(0, (support_excess * s - excess) / ((support_excess - 1) * s)))
  }
  out <- list(lambda = lambda, near = rep(NA_real_, nrow(X)))
  far <- which(lambda < 1)
  if (!near || !length(far)) return(out)
  lo <- apply(Xt, 2L, min)
  hi <- apply(Xt, 2L, max)
  outside <- sweep(X[far, , drop = FALSE], 2L, lo, "<") | sweep(X[far, , drop = FALSE], 2L, hi, ">")
  k <- min(support_neighbours, nrow(Xt))
  # one search per pattern of such inputs
  pattern <- apply(outside, 1L, function(o) paste(which(o), collapse = ","))
  for (pat in unique(pattern)) {
    i <- which(pattern == pat)
    wp <- w
    wp[outside[i[1L], ]] <- 0
    if (!any(wp > 0)) wp <- w
    idx <- tpx_local_knn_cpp(Xt, wp, X[far[i], , drop = FALSE], k, FALSE)
    out$near[far[i]] <- vapply(seq_along(i), function(r) {
      j <- idx[r, ]
      d <- weighted_dist2(X[rep(far[i[r]], k), , drop = FALSE], Xt[j, , drop = FALSE], wp)
      # relative to the nearest, so that far out the weights stay finite
      kw <- if (is.finite(min(d))) ((1 + min(d) / t2) / (1 + d / t2))^q else rep(1, k)
      sum(kw * y[j]) / sum(kw)
    }, 0)
  }
  out
}

weighted_dist2 <- function(A, B, w) colSums(w * (t(A) - t(B))^2)

# The reference distance of a fit's support: see support_reference(). A
# local fit keeps its own, since over many rows the search costs seconds.
support_reference_of <- function(object) UseMethod("support_reference_of")

support_reference_of.default <- function(object) {
  support_reference(object$X_train, as.numeric(object$w))
}

# The support_percentile of the training rows' squared distances to their
# nearest other row (a twin counts, at 0), on evenly spread rows.
support_reference <- function(Xt, w) {
  n <- nrow(Xt)
  if (n < 2L) return(0)
  sub <- unique(round(seq(1, n, length.out = min(n, support_reference_rows))))
  nn <- tpx_local_knn_cpp(Xt, w, Xt[sub, , drop = FALSE], 2L, FALSE)
  other <- ifelse(nn[, 1L] == sub, nn[, 2L], nn[, 1L])
  d <- weighted_dist2(Xt[sub, , drop = FALSE], Xt[other, , drop = FALSE], w)
  stats::quantile(d, support_percentile, names = FALSE)
}
