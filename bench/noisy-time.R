# Time of a noisy fit (borehole, noise sd 2, calibrate = FALSE, one thread)
# in two builds side by side: each build runs in its own R process, the two
# alternating, `reps` times each; prints the median CPU seconds and whether
# the builds found the same hyperparameters and leave-one-out errors.
#   Rscript bench/noisy-time.R <library A> <library B> [n] [reps]
args <- commandArgs(trailingOnly = TRUE)
libs <- args[1:2]
n <- if (length(args) >= 3) as.integer(args[3]) else 1000L
reps <- if (length(args) >= 4) as.integer(args[4]) else 3L
one <- function(lib) {
  code <- sprintf('
    suppressPackageStartupMessages(library(TPX, lib.loc = "%s"))
    options(tpx.threads = 1L)
    source(file.path("bench", "helpers.R"))
    d <- bench_data(%d)
    t <- system.time(fit <- tpx(d$X, d$y, calibrate = FALSE))
    cat(t[["user.self"]] + t[["sys.self"]], fit$theta, fit$nugget,
        sqrt(mean((d$y - fit$LOO_pred)^2)), "\\n")', lib, n)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE,
                 env = paste0("R_LIBS=", Sys.getenv("R_LIBS")))
  as.numeric(strsplit(trimws(tail(out, 1)), " ")[[1]])
}
res <- lapply(libs, function(l) NULL)
for (r in seq_len(reps)) for (k in 1:2) res[[k]] <- rbind(res[[k]], one(libs[k]))
for (k in 1:2) {
  cat(sprintf("%s: median CPU %.2f s; theta %.6g nugget %.6g LOO RMSE %.6g\n", libs[k],
              median(res[[k]][, 1]), res[[k]][1, 2], res[[k]][1, 3], res[[k]][1, 4]))
}
cat(sprintf("ratio B/A %.3f; same hyperparameters and LOO RMSE: %s\n",
            median(res[[2]][, 1]) / median(res[[1]][, 1]),
            isTRUE(all.equal(res[[1]][1, 2:4], res[[2]][1, 2:4], tolerance = 0))))
