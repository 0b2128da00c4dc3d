# Runs the README's example (the first R block under "## Example") and
# compares what it prints with the output block that follows it; fails on a
# difference. The search's times and the line on where it ran are not
# compared. With --update, rewrites the output block instead.
# Usage (from the package root): R_LIBS=.Rlib Rscript --vanilla tools/check-readme.R [--update]
suppressPackageStartupMessages(library(TPX))
update <- "--update" %in% commandArgs(trailingOnly = TRUE)
readme <- readLines("README.md")
start <- which(readme == "## Example")
fences <- which(startsWith(readme, "```"))
fences <- fences[fences > start][1:4]
code <- readme[(fences[1] + 1):(fences[2] - 1)]
shown <- readme[(fences[3] + 1):(fences[4] - 1)]

env <- new.env(parent = globalenv())
printed <- utils::capture.output(
  for (e in parse(text = code)) {
    res <- withVisible(eval(e, env))
    if (res$visible) print(res$value)
  }
)
# The time, and where it ran (linear-algebra path, kernels, threads), are the machine's.
untimed <- function(x) {
  x <- sub("(^Search: .*), [0-9.e+-]+ s elapsed \\([0-9.e+-]+ s CPU\\),", "\\1, <time>,", x)
  sub("^Linear algebra: .*", "Linear algebra: <this machine>", x)
}
if (update) {
  writeLines(c(readme[seq_len(fences[3])], printed, readme[fences[4]:length(readme)]),
             "README.md")
  cat("README.md: example output rewritten\n")
  quit(status = 0)
}
if (identical(untimed(printed), untimed(shown))) {
  cat("README.md: the example prints what the README shows\n")
  quit(status = 0)
}
cat("README.md: the example's output differs from the README's\n--- README\n")
writeLines(setdiff(untimed(shown), untimed(printed)))
cat("--- printed now\n")
writeLines(setdiff(untimed(printed), untimed(shown)))
quit(status = 1)
