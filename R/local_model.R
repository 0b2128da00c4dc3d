# The local model's fit object, class c("tpx_local", "tpx"): its methods
# where it differs from the exact model, and the checks of what it stores.

#' @rdname predict.tpx
#' @export
predict.tpx_local <- function(object, newdata,
                              interval = c("none", "prediction", "jackknife", "band",
                                           "hull", "union"),
                              level = 0.95, se.fit = FALSE, chunk_size = NULL,
                              parallel = FALSE, scores = c("constant", "adaptive", "auto"),
                              ...) {
  check_dots(environment(), "predict")
  interval <- rlang::arg_match(interval)
  given <- !missing(scores)
  scores <- rlang::arg_match(scores)
  check_predict_flags(level, se.fit, parallel)
  check_tpx_object(object)
  if (interval != "none" || se.fit) {
    # the fit's choice gives the band; the jackknife+ takes constant scores
    auto <- !given || scores == "auto"
    scores <- prediction_scores(object, scores, given)
    if (auto && interval %in% c("jackknife", "hull", "union")) scores <- "constant"
  }
  if (scores == "adaptive" && interval %in% c("jackknife", "hull", "union")) {
    stop(sprintf(paste0("scores = \"adaptive\" gives the band for a local fit, not interval = ",
                        "\"%s\": use interval = \"band\" (what \"prediction\" gives for a ",
                        "local fit)"), interval), call. = FALSE)
  }
  # adaptive scores: the adaptive scores' quantile, and the sd times the
  # local scale at the point
  adaptive <- scores == "adaptive" && (interval != "none" || se.fit)
  if (adaptive) object <- adaptive_object(object)
  X <- prediction_inputs(object, if (missing(newdata)) NULL else newdata)
  chunk_size <- check_chunk_size(chunk_size, nrow(object$X_train))
  m <- nrow(X)
  ids <- rownames(X)
  if (is.null(ids)) ids <- as.character(seq_len(m))
  mean <- sd <- rep(NA_real_, m)
  # an infinite input is as unusable as a missing one
  rows <- which(rowSums(!is.finite(X)) == 0L)
  parts <- object$blocks[["parts", exact = TRUE]]
  hyper <- local_hyper(object, if (is.null(parts)) 1L else parts)
  hyper$sd_near <- object$blocks[["sd_near", exact = TRUE]]
  # means alone come from what the fit's solves kept (fits from before
  # kept nothing and solve their blocks again)
  means_only <- interval == "none" && !se.fit && !is.null(object$blocks[["v", exact = TRUE]])
  jackknife <- interval %in% c("jackknife", "hull", "union")
  lower <- upper <- rep(NA_real_, m)
  for (idx in split(rows, ceiling(seq_along(rows) / min(chunk_size, max(1L, length(rows)))))) {
    P <- X[idx, , drop = FALSE]
    res <- local_blocks(object$blocks, object$X_train, as.numeric(object$y_train), hyper,
                        object$blocks$blend, points = P, parallel = parallel,
                        means_only = means_only)
    mean[idx] <- res$mean
    if (!means_only) sd[idx] <- res$sd
    if (jackknife) {
      ok <- which(is.finite(res$mean) & is.finite(res$sd))
      if (length(ok)) {
        a <- lapply(res$assignment, function(m) m[ok, , drop = FALSE])
        ends <- local_jackknife(object, P[ok, , drop = FALSE], a, res$mean[ok], res$sd[ok],
                                hyper, level)
        lower[idx[ok]] <- ends$lower
        upper[idx[ok]] <- ends$upper
      }
    }
  }
  # beyond every block's reach the kernel weights underflow: the mean is the
  # limit, the standard deviation unbounded
  unbounded <- which(!is.finite(sd) & is.finite(mean))
  if (length(unbounded) && (interval != "none" || se.fit)) {
    unbounded_warning(length(unbounded))
  }
  sd[unbounded] <- NA_real_
  if (adaptive && length(rows)) sd[rows] <- sd[rows] * near_scale_at(object, X[rows, , drop = FALSE])
  fit <- if (interval == "none") stats::setNames(mean, ids) else {
    if (!jackknife) {
      h <- band_multiplier(object$scores, level) * sd
      lower <- mean - h
      upper <- mean + h
    }
    local_intervals(interval, mean, lower, upper, ids)
  }
  se <- if (se.fit) stats::setNames(sd * score_scale(object$scores), ids)
  bound_prediction(object, X, fit, se, level)
}

# The fit/lwr/upr matrix of a local fit's intervals. The jackknife's
# candidates are nested, so their union (and its hull) is the jackknife
# interval, or empty where its ends cross.
local_intervals <- function(interval, mean, lower, upper, ids) {
  lower[is.nan(lower)] <- NA_real_
  upper[is.nan(upper)] <- NA_real_
  if (interval %in% c("hull", "union")) {
    empty <- which(!(upper + interval_tolerance >= lower))
    lower[empty] <- upper[empty] <- NA_real_
  }
  out <- cbind(fit = mean, lwr = lower, upr = upper)
  rownames(out) <- ids
  if (interval == "union") {
    attr(out, "intervals") <- stats::setNames(lapply(seq_along(mean), function(i) {
      if (is.na(lower[i])) empty_pieces() else
        matrix(c(lower[i], upper[i]), 1L, 2L, dimnames = list(NULL, c("lower", "upper")))
    }), ids)
  }
  out
}

model_line.tpx_local <- function(x) {
  l <- x$blocks
  tuned <- length(l[["tuned_on", exact = TRUE]])
  block <- if (!tuned) "" else if (isTRUE(l$tuned_kept)) sprintf(", then on a block of %d", tuned) else
    sprintf(" (a search on a block of %d was not kept: no better on other blocks)", tuned)
  parts <- l[["parts", exact = TRUE]]
  dealt <- if (isTRUE(parts > 1L)) sprintf(" (each %d interleaved parts, means averaged)", parts) else ""
  fell <- l[["fallback", exact = TRUE]]
  draws <- l[["draws", exact = TRUE]]
  searched <- if (isTRUE(draws > 1)) {
    sprintf("from the best of %d searches on subsamples of %d rows", as.integer(draws),
            as.integer(l$subsample))
  } else sprintf("searched on %d rows", as.integer(l$subsample))
  c(sprintf("Model: local, %d blocks of about %d rows%s blended over %d; hyperparameters %s%s",
            length(l$members), as.integer(l$size), dealt,
            as.integer(min(l$blend, length(l$members))), searched, block),
    if (isTRUE(fell > 0)) {
      sprintf(paste0("Fallback: %d block(s) with a longer length scale or a larger nugget ",
                     "(their statistics failed at the fit's: a row far from the block's others)"),
              as.integer(fell))
    },
    paste0("Intervals: the band (the blended sd times a quantile of the blocks' leave-out ",
           "scores) for \"prediction\" and \"band\", also with adaptive scores; jackknife+ ",
           "types from the blocks' leave-out models"),
    factor_line(l))
}

# What the fit kept of its blocks' factors for intervals.
factor_line <- function(l) {
  near <- l[["sd_near", exact = TRUE]]
  if (!is.null(near)) {
    return(sprintf(paste0("Intervals: a point's sd in a block from the %d rows of its part nearest ",
                          "it (no factor kept or made again)"), as.integer(near)))
  }
  bytes <- l[["factor_bytes", exact = TRUE]]
  if (is.null(bytes)) return(character(0))
  gib <- function(b) {
    if (b >= 2^30 || b == 0) sprintf("%.3g GiB", b / 2^30) else sprintf("%.3g MiB", b / 2^20)
  }
  if (!is.null(usable_factors(l))) {
    return(sprintf("Factors kept for intervals: %s (intervals at new rows solve no block again)",
                   gib(bytes)))
  }
  if (!is.null(l[["factors", exact = TRUE]])) {
    return("Factors not in this session (the fit was read back): intervals factorise the parts they need again")
  }
  if (bytes > l$factor_budget) {
    return(sprintf("Factors not kept (%s, above the budget of %s): intervals factorise the parts they need again",
                   gib(bytes), gib(l$factor_budget)))
  }
  "Factors not kept (the blocks ran on the future plan's workers): intervals factorise the parts they need again"
}

scale_neighbours.tpx_local <- function(fit) local_scale_neighbours

# the one kept at fit time; fits from before it compute it
support_reference_of.tpx_local <- function(object) {
  ref <- object$blocks[["support", exact = TRUE]]
  if (is.numeric(ref) && length(ref) == 1L && is.finite(ref) && ref >= 0) ref else
    NextMethod()
}

# What a local fit stores beyond an exact one: its blocks, whose layout,
# shape and scores must be the ones the fit made (a hand-edited layout would
# predict other numbers without a word).
check_fit_extras.tpx_local <- function(object) {
  l <- object[["blocks", exact = TRUE]]
  n <- nrow(object$X_train)
  p <- ncol(object$X_train)
  bad <- function(problem) fit_element_error("blocks", problem)
  if (!is.list(l) || !is.list(l[["members", exact = TRUE]]) || !length(l$members)) {
    bad("must be the local model's list of blocks")
  }
  B <- length(l$members)
  ok <- vapply(l$members, function(r) {
    is.numeric(r) && length(r) >= 2L && !anyNA(r) && all(r >= 1 & r <= n & r == round(r)) &&
      !is.unsorted(r, strictly = TRUE)
  }, logical(1))
  if (!all(ok)) bad(sprintf("must hold each block's training rows, increasing numbers from 1 to %d", n))
  centres <- l[["centres", exact = TRUE]]
  if (!is.matrix(centres) || !is.numeric(centres) || nrow(centres) != B ||
      ncol(centres) != p || !all(is.finite(centres))) {
    bad(sprintf("must hold a finite %d x %d matrix of block centres", B, p))
  }
  whole <- function(v, lo, hi) is.numeric(v) && length(v) == 1L && !is.na(v) && v == round(v) &&
    v >= lo && v <= hi
  # a point is served by min(blend, B) blocks: a fit of fewer blocks than its
  # blend (few distinct rows) keeps the blend it was asked for
  if (!whole(l[["blend", exact = TRUE]], 1, Inf)) bad("must blend 1 or more blocks")
  parts <- l[["parts", exact = TRUE]]
  if (!is.null(parts) && !whole(parts, 1, 64)) bad("must deal each block into 1 to 64 parts")
  if (!whole(l[["size", exact = TRUE]], 2, Inf) || !whole(l[["core", exact = TRUE]], 1, Inf)) {
    bad("must hold the blocks' size and core as whole numbers")
  }
  if (!is.null(l[["v", exact = TRUE]])) {
    kept <- function(x) is.list(x) && length(x) == B &&
      all(vapply(x, is.numeric, logical(1))) &&
      identical(unname(lengths(x)), unname(lengths(l$members))) &&
      all(is.finite(unlist(x, use.names = FALSE)))
    dealt <- l[["dealt", exact = TRUE]]
    positive <- function(x, lo) is.null(x) || (is.numeric(x) && length(x) == B &&
                                                 all(is.finite(x) & x >= lo))
    if (!kept(l$v) || !kept(l[["d", exact = TRUE]]) || !is.numeric(dealt) ||
        length(dealt) != B || anyNA(dealt) || any(dealt < 1 | dealt > max(1, parts)) ||
        !positive(l[["theta", exact = TRUE]], .Machine$double.xmin) ||
        !positive(l[["nugget", exact = TRUE]], 0)) {
      bad("must hold each block's kept v and d, finite and one per member, and its parts")
    }
  }
  sd_blend <- l[["sd_blend", exact = TRUE]]
  if (!is.null(sd_blend) && !(is.character(sd_blend) && length(sd_blend) == 1L &&
                              sd_blend %in% local_sd_blends)) {
    bad(sprintf("must name the blend of the blocks' sds: %s",
                paste0("\"", local_sd_blends, "\"", collapse = " or ")))
  }
  sd_near <- l[["sd_near", exact = TRUE]]
  if (!is.null(sd_near) && !whole(sd_near, 1, 1e5)) {
    bad("must hold the number of nearest rows that give a point's sd, a whole number from 1")
  }
  # the fit's own digest covers the blocks (check_integrity()); fits from
  # before it carry the blocks' digest, which every local fit has had
  if (is.null(object[["integrity", exact = TRUE]])) {
    stored <- l[["digest", exact = TRUE]]
    if (is.null(stored)) bad("has lost its digest")
    if (!isTRUE(all.equal(as.numeric(stored), local_digest(object), tolerance = 1e-12))) {
      stop(paste0("the fit's blocks or scores no longer match what tpx() made (blocks, centres ",
                  "or scores changed); was the fit changed after tpx()? Refit the model"),
           call. = FALSE)
    }
  }
  invisible(object)
}

# Sums over the layout and the scores, each term weighted by its position, so
# that reordering, dropping, scaling or replacing any of them changes them.
local_digest <- function(object) {
  l <- object$blocks
  pos <- function(v) {
    v <- as.numeric(v)
    sum(v * seq_along(v))
  }
  parts <- l[["parts", exact = TRUE]]
  c(length(l$members), pos(lengths(l$members)), pos(unlist(l$members, use.names = FALSE)),
    pos(l$centres), l$size, l$core, l$blend, if (is.null(parts)) 1 else parts,
    pos(object$scores), pos(unlist(l[["v", exact = TRUE]], use.names = FALSE)),
    pos(unlist(l[["d", exact = TRUE]], use.names = FALSE)), pos(l[["dealt", exact = TRUE]]),
    pos(l[["theta", exact = TRUE]]), pos(l[["nugget", exact = TRUE]]),
    # fits from before the choice of blend have no entry, so their digest holds
    match(l[["sd_blend", exact = TRUE]], local_sd_blends),
    # likewise for the sds from the nearest rows
    l[["sd_near", exact = TRUE]])
}

# Local fits saved before they had a class of their own carried the marker
# model = "local" before the model frame, under the same name.
is_legacy_local <- function(object) {
  !inherits(object, "tpx_local") && is.list(object) &&
    identical(object[["model", exact = TRUE]], "local") && is.list(object[["blocks", exact = TRUE]])
}

# Such fits had no digest: they are given the blocks' one here, from what
# they hold.
as_local_fit <- function(object) {
  object[[match("model", names(object))]] <- NULL
  class(object) <- c("tpx_local", class(object))
  object$blocks$digest <- local_digest(object)
  object
}
