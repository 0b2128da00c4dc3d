# Ctrl-C in a child R process. The child loads TPX from the same libraries as
# this session, evaluates `setup` (data, a fit to predict from, ...), then runs
# `work` inside tryCatch(interrupt = ), and afterwards a tiny fit to show that
# R is still usable. It logs each step to a status file, opened and closed per
# line, so that the parent sees it at once.
#
# The parent sends SIGINT `delay` seconds after `work` has started and waits up
# to `limit` seconds for the child to report. Returns a list:
#   status       the child's steps: "STARTED", then "INTERRUPTED" or "FINISHED"
#                (the interrupt was lost or came late) or "ERROR <message>",
#                then "ALIVE" once the follow-up fit has run
#   interrupted, finished, alive  the same as flags
#   seconds      from SIGINT to the end of the work (NA if it did not end)
#   stderr       the child's error output
# A child that has not finished within `limit` is killed.
interrupt_child <- function(setup, work, delay = 1, limit = 20) {
  dir <- tempfile("tpx-interrupt-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  status_file <- file.path(dir, "status")
  script <- file.path(dir, "child.R")
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(TPX))",
    sprintf("say <- function(s) cat(s, '\\n', file = %s, append = TRUE, sep = '')",
            deparse(status_file)),
    "say(paste('PID', Sys.getpid()))",
    deparse(interrupt_data_code),
    "tryCatch({",
    deparse(setup),
    "}, error = function(e) { say(paste('ERROR', conditionMessage(e))); quit(status = 1) })",
    "say('STARTED')",
    "tryCatch({",
    deparse(work),
    "  say('FINISHED')",
    "}, interrupt = function(e) say('INTERRUPTED'),",
    "   error = function(e) say(paste('ERROR', conditionMessage(e))))",
    "i <- 1:20",
    "small <- tpx(cbind(sin(i), cos(i)), sin(2 * i), theta = 1, fit_theta = FALSE, nugget = 1e-3)",
    "if (all(is.finite(predict(small)))) say('ALIVE')"
  ), script)

  # the child inherits the environment, so a preloaded sanitizer runtime too
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
          stdout = FALSE, stderr = file.path(dir, "stderr"), wait = FALSE)
  status <- function() {
    if (file.exists(status_file)) readLines(status_file, warn = FALSE) else character()
  }
  has <- function(what) any(startsWith(status(), what))
  wait_for <- function(done, secs) {
    end <- Sys.time() + secs
    while (!done() && Sys.time() < end) Sys.sleep(0.05)
    done()
  }

  child_pid <- function() {
    as.integer(sub("^PID ", "", grep("^PID ", status(), value = TRUE)))
  }
  seconds <- NA_real_
  # loading the package and the setup may be slow on a loaded machine
  if (wait_for(function() has("STARTED") || has("ERROR"), 120) && has("STARTED")) {
    Sys.sleep(delay)
    sent <- Sys.time()
    tools::pskill(child_pid(), tools::SIGINT)
    if (wait_for(function() has("INTERRUPTED") || has("FINISHED") || has("ERROR"), limit)) {
      seconds <- as.numeric(difftime(Sys.time(), sent, units = "secs"))
      wait_for(function() has("ALIVE"), limit)
    }
  }
  pid <- child_pid()
  lines <- grep("^PID ", status(), value = TRUE, invert = TRUE)
  if (length(pid) && !"ALIVE" %in% lines) tools::pskill(pid, tools::SIGKILL)
  err <- if (file.exists(file.path(dir, "stderr"))) readLines(file.path(dir, "stderr"), warn = FALSE)
  list(status = lines, interrupted = "INTERRUPTED" %in% lines, finished = "FINISHED" %in% lines,
       alive = "ALIVE" %in% lines, seconds = seconds, stderr = err)
}

# Deterministic smooth data with p = 8 inputs, as large as the checks need.
interrupt_data_code <- quote({
  make_data <- function(n, p = 8) {
    i <- seq_len(n)
    X <- sapply(seq_len(p), function(j) sin(0.37 * i * j + j) + 0.2 * cos(1.7 * i / j))
    list(X = X, y = sin(2 * X[, 1]) + X[, 2] * X[, 3] + 0.1 * cos(7 * i))
  }
})

# The long runs to interrupt, each a setup and the work itself. Uninterrupted,
# each takes far longer than the test's limit, and the R code before the native
# call is short next to the delay before SIGINT (hence no scaling of the 200000
# rows); the prediction is one native call, so only the native side can see
# the interrupt.
interrupt_cases <- list(
  "tpx(), n = 1500" = list(
    setup = quote(d <- make_data(1500)),
    work = quote(tpx(d$X, d$y))
  ),
  # every evaluation on all rows: the signal lands inside a factorisation
  "tpx(), every evaluation on 5000 rows" = list(
    setup = quote(d <- make_data(5000)),
    work = quote(tpx(d$X, d$y, calibrate = FALSE, control = tpx_control(subsample = Inf)))
  ),
  # fixed hyperparameters of one input: the signal lands among the blocks
  "tpx(), local model, n = 100000" = list(
    setup = quote(d <- make_data(100000)),
    work = quote(tpx(d$X[, 1], d$y, theta = 1, fit_theta = FALSE, nugget = 0.01,
                     control = tpx_control(model = "local")))
  ),
  "tpx_initial_lengthscale(), n = 200000" = list(
    setup = quote(d <- make_data(200000)),
    work = quote(tpx_initial_lengthscale(d$X, d$y, scale = FALSE))
  ),
  "predict(jackknife), n = 500, m = 30000" = list(
    setup = quote({
      d <- make_data(500)
      fit <- tpx(d$X[, 1], d$y, theta = 1, fit_theta = FALSE, nugget = 0.01)
      new <- make_data(30000)$X[, 1]
    }),
    work = quote(predict(fit, new, interval = "jackknife", chunk_size = 30000))
  )
)

skip_unless_interruptible <- function() {
  skip_on_cran()
  skip_on_os("windows")
}

# TODO(predict checkpoint): the prediction core takes no checkpoint yet, so a
# long prediction is not interruptible; TPX_TEST_INTERRUPT=1 runs that case.
interrupt_pending <- c("predict(jackknife), n = 500, m = 30000")
