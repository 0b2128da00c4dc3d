# The local model for many rows. The hyperparameters (theta, nugget, q,
# weights) come from the best of searches on a few subsamples, refined on
# one block (rows as dense as the blocks' own, which a sparse subsample is
# not), each judged on other blocks (see local_search()); the
# training rows are then split into overlapping blocks (see
# tpx_local_layout_cpp()), each an exact system factorised once, or on
# noisy data interleaved parts of a larger block, each such a system (see
# local_parts()), which gives every member its leave-out mean and standard
# deviation. A point, training row or new, is served by its `blend` nearest
# blocks, its mean and standard deviation the weighted averages of theirs; a
# training row's from models without its tie group, so its score is
# exchangeable with a new point's. Cost: O(n m^2) for systems of m rows.

# Above this many rows tpx() fits the local model unless told otherwise (or
# when the exact model's matrices do not fit in memory): up to here the
# exact model's fit takes minutes (12 at 20,000 rows on two cores) and is
# the more accurate, above it the time grows as n^3 towards hours.
local_min_rows <- 20000L
# A block search needs rows enough to tune on.
local_tune_min_rows <- 100L
# Rows (distinct inputs) in each block's system, cores of a quarter of that,
# and blocks blended per point.
local_block_size <- 1600L
local_core_share <- 4L
local_blend <- 3L
# Interleaved parts tried per block: each a system of `local_block_size`
# rows dealt from a block that many times larger, their means averaged.
local_interleave <- 4L

# "exact" or "local" for a fit of n rows under `control`; `exact_fits`:
# whether the exact model's matrices fit in the memory available.
fit_model_choice <- function(n, control, exact_fits = TRUE) {
  model <- control[["model", exact = TRUE]]
  if (!is.null(model)) return(model)
  if (n > local_min_rows || !exact_fits) "local" else "exact"
}

# Block sizes of a local fit of n rows whose blocks are dealt into `parts`:
# list(size, core, blend), size and core of a whole block.
local_shape <- function(n, control, parts = 1L) {
  size <- control[["block_size", exact = TRUE]]
  if (is.null(size)) size <- local_block_size
  size <- as.integer(max(2L, min(size * parts, n)))
  blend <- control[["blend", exact = TRUE]]
  if (is.null(blend)) blend <- local_blend
  list(size = size, core = as.integer(max(1L, ceiling(size / local_core_share))),
       blend = as.integer(blend))
}

local_threads <- function() as.integer(getOption("tpx.threads", 1L))

# Estimated peak bytes of a local fit; refuses one that cannot fit.
local_fit_memory <- function(n, p, control, check = TRUE) {
  shape <- local_shape(n, control)
  tpx_local_memory_cpp(n, p, shape$core, shape$size, shape$blend, local_threads(), check)
}

# What fit_inputs() does for the local model: hyperparameters from
# local_search(), then the blocks. The search and the layout see the rows in
# the order of their inputs (see canonical_order()), so the same rows in
# another order give the same hyperparameters and the same blocks; the
# blocks are then solved on the rows as given.
local_fit <- function(X, y, settings, control, verbose, bar) {
  # `bar`: from fit_progress() with the caps of local_caps()
  n <- nrow(X)
  shape <- local_shape(n, control)
  o <- canonical_order(X, y)
  Xc <- X[o, , drop = FALSE]
  yc <- y[o]
  tuned <- local_search(Xc, yc, settings, control, verbose, bar, shape)
  hyper <- local_hyper(tuned$fit)
  hyper$parts <- local_parts(Xc, yc, hyper, tuned$layout, control, shape)
  # the search's layout serves unless the blocks are dealt into parts
  layout <- if (hyper$parts > 1L) {
    shape <- local_shape(n, control, hyper$parts)
    tpx_local_layout_cpp(Xc, hyper$w, shape$core, shape$size)
  } else tuned$layout
  layout$members <- lapply(layout$members, function(r) sort(o[r]))
  block_rows <- sort(o[tuned$block_rows])
  Xc <- yc <- NULL
  stage <- bar$stage(3L, "Local blocks ")
  B <- length(layout$members)
  m <- local_subsample_size(control)
  if (length(block_rows)) announce_blocks(B * hyper$parts, length(block_rows),
                                          attr(tuned$searched, "search"),
                                          local_fit_memory(n, ncol(X), control, check = FALSE))
  cap <- local_blocks_cap(n, m, local_shape(n, control))
  progress <- if (!is.null(stage)) function(done) stage(cap * done / B, cap, NA_real_)
  parallel <- isTRUE(control$parallel)
  layout$sd_blend <- local_sd_blend()
  layout$sd_near <- local_sd_near()
  hyper$sd_near <- layout$sd_near
  factors <- local_factor_plan(layout, hyper$parts, control, parallel)
  blocks <- local_blocks(layout, X, y, hyper, shape$blend, points = NULL, parallel = parallel,
                         progress = progress, keep = if (factors$keep) 2L else 1L)
  col <- function(x) matrix(as.numeric(x), ncol = 1L)
  fit <- tuned$fit
  structure(list(
    w = as.numeric(fit$w), theta = fit$theta, nugget = fit$nugget, q = fit$q,
    noise = fit$noise, LOO_pred = col(blocks$mean),
    scores = col(abs(y - blocks$mean) / blocks$sd),
    X_train = X, y_train = col(y), p = ncol(X),
    blocks = list(members = layout$members, centres = layout$centres, size = shape$size,
                 core = shape$core, blend = shape$blend, parts = hyper$parts,
                 subsample = tuned$subsample, draws = tuned$draws,
                 tuned_on = block_rows, tuned_kept = tuned$kept,
                 fallback = blocks$fallback,
                 v = blocks$kept$v, d = blocks$kept$d, dealt = blocks$kept$dealt,
                 theta = blocks$kept$theta, nugget = blocks$kept$nugget,
                 factors = blocks$kept$factors, factor_bytes = factors$bytes,
                 sd_blend = layout$sd_blend, sd_near = layout$sd_near,
                 factor_budget = factors$budget)
  ), search = tuned$search, loo_sd = blocks$sd)
}

# Subsample draws a local fit searches: one subsample's hyperparameters are
# as much its luck as the data's (on 48,000 rows of diamonds, theta from 1.4
# to 13 over draws, some near interpolation), so the best of several on the
# same judge is kept. Each costs a search on the subsample's rows.
local_draws <- 3L
# Blocks that judge the searches (see block_loss()).
local_judges <- 6L

# The local model's hyperparameters, from the rows X, y in the order of their
# inputs: searches on `local_draws` subsamples (on all rows when there are no
# more than one); the one whose block_loss() of its leave-one-out residuals
# on `local_judges` spread blocks is smallest; then, from there, a search on the block nearest the middle of
# the data (rows as dense as the blocks' own, which a sparse subsample is
# not), kept when it is smaller there too. Returns list(fit, layout (at the
# fit's weights), block_rows, searched, kept, subsample, search).
local_search <- function(X, y, settings, control, verbose, bar, shape) {
  n <- nrow(X)
  m <- local_subsample_size(control)
  draws <- if (n > m) local_draws else 1L
  stage <- bar$stage(1L, "Tuning on subsamples ")
  # the draws share the bar's first stretch, one search's cap each
  per <- local_caps(settings, control, n)[1L] / draws
  fits <- vector("list", draws)
  subsets <- lapply(seq_len(draws), function(k) {
    if (n > m) subsample_rows(X, y, m, draw = k) else seq_len(n)
  })
  if (draws > 1L && on_workers(isTRUE(control$parallel)) &&
      requireNamespace("future.apply", quietly = TRUE)) {
    # the draws' searches are independent: side by side on the plan's
    # workers, remembered for the loop below
    remember_searches(lapply(subsets, function(r) list(X = X[r, , drop = FALSE], y = y[r])),
                      settings, control)
  }
  for (k in seq_len(draws)) {
    progress <- if (!is.null(stage)) function(e, cap, best) stage(e + (k - 1L) * per, cap, best)
    rows <- subsets[[k]]
    # each its own grid: a draw may land in a poor basin (theta 12 and no
    # nugget), which a warm start would hand on
    fits[[k]] <- subsample_search(X[rows, , drop = FALSE], y[rows], settings, control, verbose,
                                  progress = progress)
  }
  layout <- tpx_local_layout_cpp(X, as.numeric(fits[[1L]]$w), shape$core, shape$size)
  judges <- NULL
  loss <- rep(NA_real_, draws)
  cut <- NA_real_
  if (draws > 1L || local_block_search(n, m, shape)) {
    B <- length(layout$members)
    judges <- layout$members[spread_blocks(B, central_block(layout), local_judges)]
    res <- lapply(fits, function(f) block_residuals(X, y, f, judges))
    # one threshold for all, from the first draw's residuals
    cut <- block_loss_threshold(res[[1L]])
    loss <- vapply(res, block_loss, 0, c = cut)
  }
  best <- if (anyNA(loss)) 1L else which.min(loss)
  first <- fits[[best]]
  if (best != 1L) layout <- tpx_local_layout_cpp(X, as.numeric(first$w), shape$core, shape$size)
  fit <- first
  searched <- NULL
  block_rows <- integer(0)
  kept <- FALSE
  if (local_block_search(n, m, shape) && length(judges)) {
    block_rows <- layout$members[[central_block(layout)]]
    searched <- .tpx_native_fit(X[block_rows, , drop = FALSE], y[block_rows], settings,
                                control, verbose, progress = bar$stage(2L, "Tuning on a block "),
                                start = warm_start(first))
    # a search on one region may suit that region alone
    kept <- block_loss(block_residuals(X, y, searched, judges), cut) < loss[best]
    if (kept) {
      fit <- searched
      layout <- tpx_local_layout_cpp(X, as.numeric(fit$w), shape$core, shape$size)
    }
  }
  # the first draw is the subsample the print names
  subsample <- length(subsets[[1L]])
  search <- attr(fits[[1L]], "search")
  if (is.list(search)) {
    search$local_subsample <- subsample
    # the time of all the searches, kept or not
    for (f in c(fits[-1L], list(searched))) {
      extra <- attr(f, "search")
      if (!is.list(extra)) next
      search$elapsed <- search$elapsed + extra$elapsed
      search$cpu <- search$cpu + extra$cpu
    }
  }
  list(fit = fit, layout = layout, block_rows = block_rows, searched = searched, kept = kept,
       subsample = subsample, draws = draws, search = search)
}

local_subsample_size <- function(control) {
  m <- control$subsample
  if (is.null(m) || !is.finite(m)) large_n_subsample else m
}

# Whether a local fit refines the subsample's hyperparameters on a block: only
# after a search on a subsample, and on a block large enough to tune on.
local_block_search <- function(n, m, shape) n > m && shape$size >= local_tune_min_rows

# The block whose centre is nearest the centres' mean.
central_block <- function(layout) {
  centres <- layout$centres
  which.min(rowSums(sweep(centres, 2L, colMeans(centres))^2))
}

# Up to k blocks other than `centre`, spread over the split's order (which
# follows the space).
spread_blocks <- function(B, centre, k = 4L) {
  setdiff(unique(round(seq(1, B, length.out = k + 1L))), centre)[seq_len(min(k, B - 1L))]
}

# Leave-one-out residuals of the rows of the blocks `members`, each within
# its block, at the hyperparameters of `fit`: what judges the searches. A
# block whose statistics fail counts with its fallback's means, as the fit's
# blocks would.
block_residuals <- function(X, y, fit, members) {
  res <- local_native(X, y, local_hyper(fit), members, members, NULL, local_threads(), NULL)
  y[unlist(members)] - unlist(res$mu)
}

# The judges' loss: Huber's, squared up to `c` and linear beyond. A squared
# loss on a few blocks is the loss of a handful of odd rows (on diamonds,
# rows with impossible inputs ranked the searches against their held-out
# error); an absolute one favours a near-interpolating search, exact on
# most rows and wild on some.
block_loss <- function(e, c) mean(ifelse(abs(e) <= c, e^2 / 2, c * (abs(e) - c / 2)))

# Huber's threshold for residuals `e`: three robust standard deviations.
block_loss_threshold <- function(e) 3 * stats::median(abs(e)) / stats::qnorm(0.75)

# Parts per block: control$interleave when set; otherwise `local_interleave`
# when averaging that many parts predicts better than one block of the same
# rows per system, judged on the core rows nearest three of the `layout`'s
# centres (the middle one and two spread out), each left out of the systems
# that would hold it. Averaging wins on noisy data, where one block's mean
# carries the noise of its rows; on smooth data the denser block wins.
local_parts <- function(X, y, hyper, layout, control, shape) {
  parts <- control[["interleave", exact = TRUE]]
  if (!is.null(parts)) return(as.integer(parts))
  K <- local_interleave
  if (K * shape$size > nrow(X)) return(1L)
  B <- length(layout$members)
  centre <- central_block(layout)
  # the layout's centres under the weights of `hyper` (it may be another's)
  near <- tpx_local_nearest_cpp(X, hyper$w, layout$members[c(centre, spread_blocks(B, centre, 2L))],
                                K * shape$size)
  inner <- lapply(near, `[`, seq_len(shape$core))
  rows <- unlist(inner)
  # one call per candidate, its blocks side by side on the threads
  loss <- function(members, parts) {
    mu <- local_native(X, y, utils::modifyList(hyper, list(parts = parts)), members, inner,
                       NULL, local_threads(), NULL)$mu
    sum((y[rows] - unlist(mu))^2)
  }
  one <- loss(lapply(near, function(r) sort(r[seq_len(shape$size)])), 1L)
  if (loss(lapply(near, sort), K) < one) K else 1L
}

# Says how long the blocks will take when that is a minute or more: a block
# costs about one evaluation of the block search (measured: 0.85 of one on
# two threads, blocks running side by side).
announce_blocks <- function(B, rows, search, bytes) {
  if (!is.list(search) || !isTRUE(search$evaluations > 0)) return(invisible())
  seconds <- B * search$elapsed / search$evaluations
  if (!(seconds >= 60)) return(invisible())
  message(sprintf(paste0("The local model solves %s blocks of about %s rows: about %s at the ",
                         "pace of the block search, %.2g GiB at the peak."),
                  format(B, big.mark = ","), format(rows, big.mark = ","),
                  if (seconds < 90) "a minute" else if (seconds < 5400) {
                    sprintf("%.0f minutes", seconds / 60)
                  } else sprintf("%.1f hours", seconds / 3600),
                  bytes / 2^30))
}

# The blocks' share of a fit's progress bar, in evaluations of the search on
# m rows: a block of `size` rows costs about (size / m)^3 of one, and cores
# hold between half and all of `core` rows.
local_blocks_cap <- function(n, m, shape) {
  blocks <- n / (0.75 * shape$core)
  max(1, blocks * (shape$size / min(m, n))^3)
}

# How a point's standard deviation blends its blocks' (options(tpx.local_sd
# = ), kept in the fit): "precision" (default), the weighted average of
# their precisions, where a block that barely reaches the point counts for
# little; "weighted", their average under the blend's weights, where such a
# block's sd (growing as its kernel weights vanish) swamps the others' (on
# diamonds, 20 to 1e6 times the near block's at a blend weight of 0.02 to
# 0.23). Measured on the real sets (bench/real-sd-blend.R): narrower
# intervals, fewer very wide ones, the same coverage.
local_sd_blends <- c("precision", "weighted")
local_sd_blend <- function() {
  rule <- getOption("tpx.local_sd", "precision")
  if (!is.character(rule) || length(rule) != 1L || !rule %in% local_sd_blends) {
    stop("option 'tpx.local_sd' must be \"precision\" or \"weighted\"", call. = FALSE)
  }
  rule
}

# How many of a part's rows nearest a point give its standard deviation in
# the part (options(tpx.local_sd_rows = ), kept in the fit; see
# inst/include/tpx/local/near_sd.hpp): the variance given the part's
# nearest rows instead of all of them, so that intervals need no part's
# factor (at a million rows the factors take tens of GiB, and making them
# again was most of a prediction's time). The training rows' scores are
# made the same way, so coverage holds. 0 keeps the parts' whole factors,
# as fits made before this choice do (their layout has no entry).
local_sd_rows <- 32L
local_sd_near <- function() {
  k <- getOption("tpx.local_sd_rows", local_sd_rows)
  if (!is.numeric(k) || length(k) != 1L || is.na(k) || k < 0 || k != round(k) || k > 1e5) {
    stop("option 'tpx.local_sd_rows' must be a whole number from 0 to 100000", call. = FALSE)
  }
  if (k == 0) NULL else as.integer(k)
}

# Whether a layout's blocks blend their sds by precision: fits from before
# the choice blended the sds themselves.
sd_by_precision <- function(layout) identical(layout[["sd_blend", exact = TRUE]], "precision")

# Means and standard deviations at the rows of `points` (the training rows
# of X when NULL, each from blocks without its tie group), blended over
# their nearest blocks.
local_blocks <- function(layout, X, y, hyper, blend, points = NULL, parallel = FALSE,
                         progress = NULL, keep = 0L, means_only = FALSE) {
  at <- if (is.null(points)) X else points
  a <- tpx_local_assign_cpp(layout$centres, at, hyper$w, blend)
  n <- nrow(at)
  B <- length(layout$members)
  # the slots (point, k) each block serves, in a fixed order
  slots <- split(seq_along(a$block), factor(a$block, levels = seq_len(B)))
  # every block when its solves are kept, so they line up with the layout
  used <- if (keep) seq_len(B) else which(lengths(slots) > 0L)
  clients <- lapply(slots[used], function(s) as.integer((s - 1L) %% n + 1L))
  near <- !is.null(layout[["sd_near", exact = TRUE]])
  factors <- if (!means_only && !near) usable_factors(layout)
  # from what the fit's solves kept: means factorise nothing, standard
  # deviations the kept factors or just the parts they need, in this process
  # or on a future plan's workers
  kept <- if (!is.null(layout[["v", exact = TRUE]]) && !is.null(points)) {
    list(v = layout$v[used], d = layout$d[used], dealt = layout$dealt[used],
         theta = layout[["theta", exact = TRUE]][used],
         nugget = layout[["nugget", exact = TRUE]][used])
  }
  run <- if (!is.null(kept) && (means_only || near || !is.null(factors) || !on_workers(parallel))) {
    local_kept_native(X, hyper, layout$members[used], kept, clients, points, !means_only,
                      factors, used)
  } else {
    local_run(X, y, hyper, layout$members[used], clients, points, parallel, progress, keep,
              kept = kept)
  }
  out <- list(mean = tpx_local_blend_cpp(a$block, a$weight, used, run$mu, FALSE),
              fallback = sum(run$fallback), assignment = a)
  if (!means_only) {
    out$sd <- tpx_local_blend_cpp(a$block, a$weight, used, run$sd, sd_by_precision(layout))
  }
  if (keep) {
    out$kept <- run[intersect(c("v", "d", "dealt", "theta", "nugget", "factors"), names(run))]
  }
  out
}

# The fit's kept factors when this session has them (a fit read back from a
# file holds a null pointer), else NULL.
usable_factors <- function(layout) {
  f <- layout[["factors", exact = TRUE]]
  if (!is.null(f) && tpx_local_factor_bytes_cpp(f) >= 0) f
}

# Whether a local fit keeps its parts' factors: when they fit in the budget
# (control$factor_memory GiB, an eighth of the memory available by default)
# and the blocks run in this process (a worker's factors would have to be
# sent back whole). A block of m rows in k parts needs 8 m^2 / k bytes.
local_factor_plan <- function(layout, parts, control, parallel) {
  budget <- control[["factor_memory", exact = TRUE]]
  budget <- if (is.null(budget)) tpx_available_memory_cpp() / 8 else budget * 2^30
  bytes <- 8 * sum(as.numeric(lengths(layout$members))^2) / parts
  # sds from the nearest rows need no factor
  near <- !is.null(layout[["sd_near", exact = TRUE]])
  list(keep = !near && bytes <= budget && !on_workers(parallel), bytes = bytes, budget = budget)
}

# Whether blocks asked to run in parallel go to other processes' workers.
on_workers <- function(parallel) parallel && isTRUE(future::nbrOfWorkers() > 1)

# Solves the blocks, on the threads of this process or, with `parallel`,
# split among the workers of the user's future plan (one thread each unless
# the plan grants a worker more cores): every block's arithmetic is its own,
# so the results are the same bits.
local_run <- function(X, y, hyper, members, clients, points, parallel, progress = NULL,
                      keep = 0L, kept = NULL) {
  if (parallel && !requireNamespace("future.apply", quietly = TRUE)) {
    stop("parallel = TRUE needs the package 'future.apply'", call. = FALSE)
  }
  workers <- if (parallel) future::nbrOfWorkers() else 1L
  if (!parallel || !is.finite(workers) || workers <= 1L || length(members) < 2L) {
    if (!is.null(kept)) {
      return(local_kept_native(X, hyper, members, kept, clients, points, TRUE))
    }
    return(local_native(X, y, hyper, members, clients, points, local_threads(), progress, keep))
  }
  # several chunks per worker, each a future of its own, handed to the worker
  # that is free, so an uneven chunk does not hold up the rest; each carries
  # only the rows and points its blocks use
  k <- min(length(members), 8L * as.integer(workers))
  chunks <- split(seq_along(members), ceiling(seq_along(members) * k / length(members)))
  parts <- lapply(chunks, local_chunk, inputs = X, y = y, members = members,
                  clients = clients, points = points, kept = kept)
  # the workers report finished blocks as conditions that future relays
  # while they run, so the bar moves with them
  done <- 0
  res <- withCallingHandlers(
    future.apply::future_lapply(parts, local_part, hyper = hyper,
                                report = !is.null(progress), keep = min(keep, 1L),
                                future.scheduling = Inf,
                                future.seed = NULL, future.packages = "TPX"),
    tpx_blocks_done = function(cond) {
      done <<- done + cond$blocks
      if (!is.null(progress)) progress(done)
    })
  gather <- function(name) do.call(c, unname(lapply(res, `[[`, name)))
  out <- list(mu = gather("mu"), sd = gather("sd"), fallback = gather("fallback"))
  if (is.null(out$fallback)) out$fallback <- logical(0)
  kept <- c("v", "d", "dealt", "theta", "nugget")
  if (keep) out[kept] <- lapply(kept, gather)
  out
}

# The blocks `idx` with the rows of the inputs (and of points) they use,
# renumbered in the same order, so each block sees the same rows and gives
# the same bits.
local_chunk <- function(idx, inputs, y, members, clients, points, kept = NULL) {
  members <- members[idx]
  clients <- clients[idx]
  if (is.null(points)) {
    # training rows: members and clients are both rows of the inputs
    rows <- sort(unique(c(unlist(members), unlist(clients))))
  } else {
    rows <- sort(unique(unlist(members)))
    at <- sort(unique(unlist(clients)))
    points <- points[at, , drop = FALSE]
    clients <- lapply(clients, match, table = at)
  }
  renumber <- function(r) match(r, rows)
  list(X = inputs[rows, , drop = FALSE], y = y[rows], members = lapply(members, renumber),
       clients = if (is.null(points)) lapply(clients, renumber) else clients, points = points,
       kept = if (!is.null(kept)) lapply(kept, function(k) k[idx]))
}

local_part <- function(part, hyper, report = FALSE, keep = 0L) {
  last <- 0
  tick <- if (report) function(done) {
    signalCondition(structure(class = c("tpx_blocks_done", "immediateCondition", "condition"),
                              list(message = "blocks done\n", call = NULL, blocks = done - last)))
    last <<- done
    invisible()
  }
  # the worker's own thread count: one in a future worker unless the plan
  # (a nested one) or the worker's option tpx.threads grants more
  if (!is.null(part$kept)) {
    res <- local_kept_native(part$X, hyper, part$members, part$kept, part$clients, part$points,
                             TRUE)
    if (report) tick(length(part$members))
    return(res)
  }
  local_native(part$X, part$y, hyper, part$members, part$clients, part$points, local_threads(),
               tick, keep)
}

# Means (and, with `sds`, standard deviations) at new points from what the
# blocks' solves kept (see tpx_local_kept_cpp()); `factors` and `used` (the
# blocks' numbers in the fit) when the fit's kept factors serve.
local_kept_native <- function(X, hyper, members, kept, clients, points, sds, factors = NULL,
                              used = seq_along(members)) {
  tpx_local_kept_cpp(X, hyper$w, hyper$theta, hyper$nugget, hyper$q, members, kept$v, kept$d,
                     kept$dealt, used, clients, points, hyper$parts, local_threads(), factors,
                     sds, kept$theta, kept$nugget, hyper$sd_near)
}

# The hyperparameters of a fit (or of a search's result) as the blocks take
# them, with the number of parts each block is dealt into.
local_hyper <- function(x, parts = 1L) {
  list(w = as.numeric(x$w), theta = x$theta, nugget = x$nugget, q = x$q,
       parts = as.integer(parts))
}

local_native <- function(X, y, hyper, members, clients, points, threads, progress,
                         keep = 0L) {
  tpx_local_blocks_cpp(X, y, hyper$w, hyper$theta, hyper$nugget, hyper$q, members, clients,
                       points, hyper$parts, threads, progress, keep, hyper$sd_near)
}

# Progress caps of a local fit of n rows: the subsamples' searches, the
# block's (warm, no grid; 0 without it), then the blocks.
local_caps <- function(settings, control, n) {
  caps <- fit_caps(settings, control, 1L, FALSE, list(subsample = NULL))
  m <- local_subsample_size(control)
  shape <- local_shape(n, control)
  c(caps[1L] * (if (n > m) local_draws else 1L), if (local_block_search(n, m, shape)) control$maxeval else 0,
    local_blocks_cap(n, m, shape))
}

# fit_inputs() for the local model, from the scaled inputs X on.
local_fit_inputs <- function(input, X, scaling, start) {
  settings <- start$settings
  control <- start$control
  local_fit_memory(nrow(X), ncol(X), control)
  bar <- fit_progress(local_caps(settings, control, nrow(X)),
                      show = interactive() && !isTRUE(start$verbose))
  on.exit(bar$done(), add = TRUE)
  fit <- local_fit(X, input$y, settings, control, start$verbose, bar)
  fit <- finish_tpx(fit, input, list(call = start$call, scaling = scaling,
                                     settings = settings, control = control))
  fit$linalg <- linalg_record()
  # the blocks' leave-out scores come from models tuned on other rows, bar
  # the subsample's
  fit$calibration <- "plain"
  class(fit) <- c("tpx_local", class(fit))
  fit <- add_local_scale(fit)
  fit$blocks$support <- support_reference(X, as.numeric(fit$w))
  fit$blocks$digest <- local_digest(fit)
  fit
}

# From this many blocks to solve again, jackknife+ intervals say so first (a
# minute or more at the pace of the fit's blocks).
announce_jackknife_blocks <- 100L

# Jackknife+ ends at the rows of `points` (scaled, finite) of a local fit,
# whose blocks and blending weights there are `a` (tpx_local_assign_cpp()'s),
# whose blended means and standard deviations there are `mean` and `sd`:
# each training row's candidate comes from the fit's blocks with the row's
# part left without it (see tpx_local_jackknife_cpp()); the blocks serving
# the points are solved again, on this process's threads.
local_jackknife <- function(object, points, a, mean, sd, hyper, level) {
  layout <- object$blocks
  n <- nrow(points)
  W <- a$weight / rowSums(a$weight)
  slots <- split(seq_along(a$block), factor(a$block, levels = seq_along(layout$members)))
  used <- which(lengths(slots) > 0L)
  if (length(used) >= announce_jackknife_blocks) {
    message(sprintf(paste0("Jackknife+ intervals solve the %s blocks serving these rows again ",
                           "(about as long as the fit's blocks took for %.0f%% of them); ",
                           "interval = \"band\" solves none of them in full"),
                    format(length(used), big.mark = ","),
                    100 * length(used) / length(layout$members)))
  }
  tpx_local_jackknife_cpp(object$X_train, as.numeric(object$y_train), hyper$w, hyper$theta,
                          hyper$nugget, hyper$q, layout$members[used],
                          lapply(slots[used], function(s) as.integer((s - 1L) %% n + 1L)),
                          lapply(slots[used], function(s) as.numeric(W[s])), points,
                          hyper$parts, local_threads(), as.numeric(object$scores), mean, sd,
                          1 - level, layout[["theta", exact = TRUE]][used],
                          layout[["nugget", exact = TRUE]][used],
                          sd_by_precision(layout), hyper$sd_near)
}
