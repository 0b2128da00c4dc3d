# Threads on a quiet and on a busy machine, side by side in one run: wall and
# CPU seconds of the same fit with options(tpx.threads = 1) and 2, each in a
# fresh R process, first alone, then beside one busy R loop per core (the
# situation of a shared server or a CI runner); and the seconds from Ctrl-C to
# the prompt during the first evaluation on all rows of a 12,000-row fit,
# alone and loaded. Not part of CI.
#
# Usage (from the package root, TPX installed in R_LIBS):
#   Rscript --vanilla bench/threads-load.R [cases, e.g. full:1200,default:1200,full:2000] [interrupt n] [quiet,loaded]
# A case is search:n: "full" (every evaluation on all rows, calibrate = FALSE)
# or "default" (tpx(x, y) as a user calls it); "none" runs no fit. An
# interrupt n of 0 skips the interrupt, which forces the exact model.
source(file.path("bench", "helpers.R"))
source(file.path("tests", "testthat", "helper-interrupt.R"))
suppressPackageStartupMessages(library(TPX))
args <- commandArgs(trailingOnly = TRUE)
cases <- if (length(args) >= 1) setdiff(strsplit(args[1], ",")[[1]], "none") else c("full:1200", "default:1200", "full:2000")
interrupt_n <- if (length(args) >= 2) as.integer(args[2]) else 12000L
machines <- if (length(args) >= 3) strsplit(args[3], ",")[[1]] == "loaded" else c(FALSE, TRUE)
cores <- parallel::detectCores()

rscript <- file.path(R.home("bin"), "Rscript")

# One busy R loop per core, killed on exit.
start_load <- function(k = cores) {
  pids <- integer()
  for (i in seq_len(k)) {
    f <- tempfile("busy-pid-")
    system2(rscript, c("--vanilla", "-e",
                       shQuote(sprintf("writeLines(as.character(Sys.getpid()), '%s'); repeat x <- sum(sqrt(seq_len(1e5)))", f))),
            wait = FALSE, stdout = FALSE, stderr = FALSE)
    while (!file.exists(f) || !length(readLines(f, warn = FALSE))) Sys.sleep(0.05)
    pids <- c(pids, as.integer(readLines(f, warn = FALSE)))
    unlink(f)
  }
  Sys.sleep(1)
  pids
}
stop_load <- function(pids) for (p in pids) tools::pskill(p, tools::SIGKILL)

# A fit in a fresh R: c(wall, cpu, held-out RMSE).
fit_in_child <- function(case, threads) {
  parts <- strsplit(case, ":")[[1]]
  out <- tempfile(fileext = ".rds")
  code <- sprintf('
    source(file.path("bench", "helpers.R"))
    suppressPackageStartupMessages(library(TPX))
    options(tpx.threads = %dL)
    d <- bench_data(%dL)
    t <- clock(fit <- if ("%s" == "full") tpx(d$X, d$y, calibrate = FALSE,
                                              control = tpx_control(subsample = Inf, model = "exact"))
                      else tpx(d$X, d$y))
    saveRDS(c(t, rmse = rmse(predict(fit, d$X_test), d$y_test)), "%s")',
    threads, as.integer(parts[2]), parts[1], out)
  system2(rscript, c("--vanilla", "-e", shQuote(code)))
  readRDS(out)
}

rows <- list()
for (loaded in machines) {
  pids <- if (loaded) start_load() else integer()
  for (case in cases) {
    r <- lapply(1:2, function(th) fit_in_child(case, th))
    rows[[length(rows) + 1L]] <- data.frame(
      case = case, machine = if (loaded) sprintf("%d busy loops", cores) else "quiet",
      `wall 1 thread` = round(r[[1]][["elapsed"]], 1), `wall 2 threads` = round(r[[2]][["elapsed"]], 1),
      `wall ratio` = round(r[[2]][["elapsed"]] / r[[1]][["elapsed"]], 2),
      `CPU 1 thread` = round(r[[1]][["cpu"]], 1), `CPU 2 threads` = round(r[[2]][["cpu"]], 1),
      `CPU ratio` = round(r[[2]][["cpu"]] / r[[1]][["cpu"]], 2),
      `RMSE 1 / 2` = sprintf("%.4g / %.4g", r[[1]][["rmse"]], r[[2]][["rmse"]]),
      check.names = FALSE)
    message(sprintf("[threads] %s, %s: %.1f / %.1f s", case, rows[[length(rows)]]$machine,
                    r[[1]][["elapsed"]], r[[2]][["elapsed"]]))
  }
  stop_load(pids)
}

irows <- list()
if (interrupt_n > 0) {
  for (loaded in machines) {
    pids <- if (loaded) start_load() else integer()
    res <- interrupt_child(
      setup = bquote(d <- make_data(.(interrupt_n))),
      # every evaluation on all rows, so the signal lands in one
      work = quote(tpx(d$X, d$y, calibrate = FALSE,
                       control = tpx_control(subsample = Inf, model = "exact"))),
      delay = 8, limit = 120)
    stop_load(pids)
    irows[[length(irows) + 1L]] <- data.frame(
      n = interrupt_n, machine = if (loaded) sprintf("%d busy loops", cores) else "quiet",
      outcome = if (res$interrupted) "interrupted" else if (res$finished) "ran to its end" else "no return",
      `seconds to the prompt` = round(res$seconds, 2), `R usable after` = res$alive,
      check.names = FALSE)
  }
}

info <- linalg_info()
cat(sprintf("# Threads alone and beside %d busy loops: %s BLAS, %s path, kernels %s, %s\n\n",
            cores, blas_label(info$BLAS), info$linalg, TPX::tpx_sitrep()$isa,
            format(Sys.time(), "%Y-%m-%d %H:%M")))
if (length(rows)) cat(markdown_table(do.call(rbind, rows)), sep = "\n")
if (length(irows)) {
  cat("\n")
  cat(markdown_table(do.call(rbind, irows)), sep = "\n")
}
