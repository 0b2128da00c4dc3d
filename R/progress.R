# Progress of the hyperparameter search. The native fit calls `update` after
# every evaluation with (evaluations, cap, best); a cli bar appears once the
# measured pace says the search will take longer than `after` seconds, so short
# fits stay silent. Off unless `show` (by default only in interactive sessions).
# `done()` closes the bar: the search may stop well before its cap.
search_progress <- function(show = interactive(), after = 2) {
  if (!isTRUE(show)) return(list(update = NULL, done = function() invisible()))
  start <- Sys.time()
  bar <- NULL
  here <- environment()
  update <- function(evaluations, cap, best) {
    if (is.null(bar)) {
      spent <- as.numeric(difftime(Sys.time(), start, units = "secs"))
      if (spent / max(evaluations, 1) * cap < after) return(invisible())
      bar <<- cli::cli_progress_bar(
        "Tuning", total = cap, .auto_close = FALSE, .envir = here,
        format = "{cli::pb_name}{cli::pb_bar} {cli::pb_current}/{cli::pb_total} evaluations | {cli::pb_elapsed} | ETA {cli::pb_eta}"
      )
    }
    cli::cli_progress_update(id = bar, set = evaluations, .envir = here)
    invisible()
  }
  done <- function() {
    if (!is.null(bar)) cli::cli_progress_done(id = bar, .envir = here)
    bar <<- NULL
    invisible()
  }
  list(update = update, done = done)
}
