# One progress bar over a whole fit: the main search and, for a calibrated
# fit, the searches of the cross-fitting, each a stretch of the bar as long as
# its evaluation cap (a search that stops early jumps to the end of its
# stretch). cli draws the bar only once the fit has run longer than its
# show-after delay (option cli.progress_show_after, 2 s unless set), so quick
# fits stay silent, and clears it when `done()` runs: at the end of the fit,
# or on an error or an interrupt. Off unless `show`.
fit_progress <- function(caps, show = interactive()) {
  if (!isTRUE(show) || !length(caps)) {
    return(list(stage = function(k, status = NULL) NULL, done = function() invisible()))
  }
  here <- environment()
  offsets <- c(0, cumsum(caps))
  bar <- cli::cli_progress_bar(
    total = sum(caps), clear = TRUE, auto_terminate = FALSE, .auto_close = FALSE,
    .envir = here,
    format = "{cli::pb_status}{cli::pb_bar} {cli::pb_percent} | {cli::pb_elapsed} | ETA {cli::pb_eta}"
  )
  open <- TRUE
  # The update function for stage k, which the compiled search calls after
  # every evaluation with (evaluations, cap, best).
  stage <- function(k, status = "Tuning ") {
    if (!open) return(NULL)
    cli::cli_progress_update(id = bar, set = offsets[k], status = status, .envir = here)
    function(evaluations, cap, best) {
      if (open) {
        cli::cli_progress_update(id = bar, set = offsets[k] + min(evaluations, caps[k]),
                                 .envir = here)
      }
      invisible()
    }
  }
  done <- function() {
    if (open) cli::cli_progress_done(id = bar, .envir = here)
    open <<- FALSE
    invisible()
  }
  list(stage = stage, done = done)
}

# Evaluation caps of the searches of a fit, in their order: the search on a
# subsample and the one on all rows when there is a subsample, otherwise one
# search with its grid; then a warm search (no grid) per half of the
# cross-fitting when `calibrate`.
fit_caps <- function(settings, control, n, calibrate, plan = search_plan(n, control)) {
  estimate_nugget <- is.null(settings$nugget) && isTRUE(settings$noise)
  grid <- if (isTRUE(settings$fit_theta) && estimate_nugget) control$grid_joint^2 else
    if (isTRUE(settings$fit_theta) || estimate_nugget) control$grid_single else 0L
  sub <- !is.null(plan$subsample)
  main <- if (sub) c(grid + control$maxeval, plan$refine) else grid + control$maxeval
  half <- if (sub) plan$refine else control$maxeval
  as.numeric(c(main, if (calibrate && n >= calibrate_min_rows) rep(half, calibrate_folds)))
}

# A progress bar over the rows of a prediction, drawn by cli as for a fit
# (only after its show-after delay) and cleared by `done()`. `from(offset)`
# gives the function the compiled prediction calls with the rows it has done
# in a call whose first row comes after `offset` others (NULL when off).
rows_progress <- function(rows, show = interactive()) {
  if (!isTRUE(show) || rows < 1) {
    return(list(from = function(offset) NULL, done = function() invisible()))
  }
  here <- environment()
  bar <- cli::cli_progress_bar(
    total = rows, clear = TRUE, auto_terminate = FALSE, .auto_close = FALSE, .envir = here,
    format = "Predicting {cli::pb_bar} {cli::pb_current}/{cli::pb_total} rows | ETA {cli::pb_eta}"
  )
  open <- TRUE
  from <- function(offset) {
    if (!open) return(NULL)
    function(done) {
      if (open) cli::cli_progress_update(id = bar, set = offset + done, .envir = here)
      invisible()
    }
  }
  done <- function() {
    if (open) cli::cli_progress_done(id = bar, .envir = here)
    open <<- FALSE
    invisible()
  }
  list(from = from, done = done)
}

# The rows of a worker's share as progressr steps: the same interface as
# rows_progress(), sending each increase of the rows done (and at `done()`
# the rest of the share) to the progressor `step`. Off when `step` is NULL.
rows_relay <- function(step, rows) {
  if (is.null(step)) return(list(from = function(offset) NULL, done = function() invisible()))
  sent <- 0
  send <- function(upto) {
    if (upto > sent) step(amount = upto - sent)
    sent <<- max(sent, upto)
    invisible()
  }
  list(from = function(offset) function(done) send(offset + done),
       done = function() send(rows))
}

# Runs `run(step)` with a progressr progressor `step` over `rows` rows, whose
# steps, relayed by future from the workers, move `bar`, a rows_progress()
# bar in this process, which is closed at the end.
with_worker_progress <- function(rows, run, bar) {
  on.exit(bar$done(), add = TRUE)
  set <- bar$from(0)
  handler <- function() {
    progressr::make_progression_handler(
      "tpx_rows", enable = TRUE, target = "gui",
      reporter = list(update = function(config, state, progression, ...) set(state$step),
                      finish = function(config, state, progression, ...) set(state$step))
    )
  }
  progressr::with_progress(run(progressr::progressor(steps = rows)),
                           handlers = handler, enable = TRUE, delay_stdout = FALSE,
                           delay_conditions = NULL)
}
