# Progress bars, drawn by cli only once the work has run longer than its
# show-after delay (option cli.progress_show_after, 2 s unless set), so quick
# calls stay silent, and cleared by `done()`: at the end, or on an error or an
# interrupt.

# The one bar both kinds below draw: `set(value, status)` moves it (NULL
# status keeps the last), `done()` closes it; afterwards both do nothing.
progress_bar <- function(total, format) {
  here <- environment()
  bar <- cli::cli_progress_bar(total = total, clear = TRUE, auto_terminate = FALSE,
                               .auto_close = FALSE, .envir = here, format = format)
  open <- TRUE
  list(
    open = function() open,
    set = function(value, status = NULL) {
      if (!open) return(invisible())
      if (is.null(status)) cli::cli_progress_update(id = bar, set = value, .envir = here)
      else cli::cli_progress_update(id = bar, set = value, status = status, .envir = here)
      invisible()
    },
    done = function() {
      if (open) cli::cli_progress_done(id = bar, .envir = here)
      open <<- FALSE
      invisible()
    }
  )
}

# One bar over a whole fit: the main search and, for a calibrated fit, the
# searches of the cross-fitting, each a stretch of the bar as long as its
# evaluation cap (a search that stops early jumps to the end of its
# stretch). Off unless `show`.
fit_progress <- function(caps, show = interactive()) {
  if (!isTRUE(show) || !length(caps)) {
    return(list(stage = function(k, status = NULL) NULL, done = function() invisible()))
  }
  offsets <- c(0, cumsum(caps))
  bar <- progress_bar(
    sum(caps),
    "{cli::pb_status}{cli::pb_bar} {cli::pb_percent} | {cli::pb_elapsed} | ETA {cli::pb_eta}"
  )
  # The update function for stage k, which the compiled search calls after
  # every evaluation with (evaluations, cap, best).
  stage <- function(k, status = "Tuning ") {
    if (!bar$open()) return(NULL)
    bar$set(offsets[k], status)
    function(evaluations, cap, best) bar$set(offsets[k] + min(evaluations, caps[k]))
  }
  list(stage = stage, done = bar$done)
}

# A bar over the rows of a prediction. `from(offset)` gives the function the
# compiled prediction calls with the rows it has done in a call whose first
# row comes after `offset` others (NULL when off).
rows_progress <- function(rows, show = interactive()) {
  if (!isTRUE(show) || rows < 1) {
    return(list(from = function(offset) NULL, done = function() invisible()))
  }
  bar <- progress_bar(
    rows, "Predicting {cli::pb_bar} {cli::pb_current}/{cli::pb_total} rows | ETA {cli::pb_eta}"
  )
  from <- function(offset) {
    if (!bar$open()) return(NULL)
    function(done) bar$set(offset + done)
  }
  list(from = from, done = bar$done)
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
