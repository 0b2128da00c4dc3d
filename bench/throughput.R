# What two processes can give on this machine, beside what two future
# workers give to a local fit. First the ceiling: the same block solves
# (the local model's arithmetic on 100,000 borehole rows, one thread, no R
# or future in between) run twice in one process, then once in each of two
# processes side by side; the ratio of the two wall times is the most any
# two workers can gain here (two cores of a virtual machine need not be two
# whole cores). Then `bench/huge.R future-1:n` and `future-2:n`, one after
# the other, and the ratio of their fit + prediction times. Rows go to
# bench/results/throughput.md. Not part of CI; run it on a quiet machine.
#
# Usage (from the package root, TPX installed in R_LIBS):
#   Rscript --vanilla bench/throughput.R [n (100000)] [skip-huge]
#   Rscript --vanilla bench/throughput.R solve <file>   # one solve job (internal)
source(file.path("bench", "helpers.R"))
args <- commandArgs(trailingOnly = TRUE)
rscript <- file.path(R.home("bin"), "Rscript")

# One job: 24 blocks of the local model's size on borehole rows, one thread;
# writes its wall seconds to `file`.
solve_job <- function(file) {
  suppressPackageStartupMessages(library(TPX))
  d <- bench_data(100000L, m_test = 10L)
  X <- d$X
  w <- rep(1, ncol(X))
  layout <- TPX:::tpx_local_layout_cpp(X, w, 400L, 1600L)
  members <- layout$members[seq_len(24L)]
  t <- elapsed(TPX:::tpx_local_blocks_cpp(X, d$y, w, 0.5, 1e-3, 1, members, members, NULL, 1L,
                                          1L, NULL, 0L))
  writeLines(format(t), file)
}

if (length(args) >= 2L && args[1L] == "solve") {
  solve_job(args[2L])
  quit(save = "no")
}

n <- if (length(args) >= 1L) as.integer(args[1L]) else 100000L
skip_huge <- "skip-huge" %in% args

# Runs `k` solve jobs side by side (`k` processes) and returns their wall
# seconds, each measured inside its process.
side_by_side <- function(k) {
  files <- replicate(k, tempfile("solve-"))
  for (f in files) system2(rscript, c("--vanilla", "bench/throughput.R", "solve", f), wait = FALSE)
  while (!all(file.exists(files))) Sys.sleep(0.2)
  Sys.sleep(0.2)
  vapply(files, function(f) as.numeric(readLines(f)), 0)
}

one <- side_by_side(1L)
two <- side_by_side(2L)
# two jobs one after the other, against the slower of two side by side
ceiling_ratio <- 2 * one / max(two)
cat(sprintf("ceiling: one job alone %.1f s; two side by side %.1f and %.1f s: %.2fx\n",
            one, two[1L], two[2L], ceiling_ratio))

rows <- data.frame(what = "same block solves: 2 jobs in one process / side by side in two",
                   one = round(2 * one, 1), two = round(max(two), 1),
                   ratio = round(ceiling_ratio, 2))
if (!skip_huge) {
  # fit + prediction seconds as bench/huge.R measured them
  huge <- function(w) {
    system2(rscript, c("--vanilla", "bench/huge.R", sprintf("future-%d:%d", w, n)),
            stdout = FALSE, stderr = FALSE)
    last <- utils::tail(utils::read.csv(file.path("bench", "results", "huge.csv"),
                                        check.names = FALSE), 1L)
    last[["fit s"]] + last[["predict s"]]
  }
  t1 <- huge(1L)
  t2 <- huge(2L)
  rows <- rbind(rows, data.frame(
    what = sprintf("local fit of %s borehole rows + 10,000 predictions: future-1 / future-2",
                   format(n, big.mark = ",")),
    one = round(t1, 1), two = round(t2, 1), ratio = round(t1 / t2, 2)))
}
info <- linalg_info()
dir.create(file.path("bench", "results"), showWarnings = FALSE)
writeLines(c(sprintf("# Two processes against one, %s BLAS, %s path, %d cores, %s",
                     blas_label(info$BLAS), info$linalg, info$cores,
                     format(Sys.time(), "%Y-%m-%d %H:%M")),
             "(wall seconds; `future-W` as in bench/huge.R: W workers of one thread each)", "",
             markdown_table(rows)),
           file.path("bench", "results", "throughput.md"))
print(rows)
