# Prediction from a local fit: the means of TPX_LP_TEST new rows (10,000)
# from what the fit's solves kept, beside the band for the same rows (from
# the kept factors, or with the parts they need factorised again: the
# fit's print line says which; TPX_LP_FACTORS sets tpx_control(factor_memory)
# in GiB), and the band at 5 rows; then jackknife+ intervals at 5 rows and
# at TPX_LP_JACK new rows (2,000), whose blocks are solved again, with the
# 90% coverage of both kinds there (fresh noise). Borehole
# with noise sd 2, inputs uniform on their ranges; wall and CPU seconds on
# TPX_THREADS threads (2). Not part of CI.
#
# Usage (from the package root, TPX installed in R_LIBS):
#   Rscript --vanilla bench/local-predict.R n
source(file.path("bench", "helpers.R"))
source(file.path("bench", "functions.R"))
suppressPackageStartupMessages(library(TPX))
threads <- env_ints("TPX_THREADS", 2L)
options(tpx.threads = threads)
m_test <- env_ints("TPX_LP_TEST", 10000L)
n <- as.integer(commandArgs(trailingOnly = TRUE)[1])
ds <- bench_datasets$borehole
set.seed(n + 8L)
p <- nrow(ds$ranges)
U <- matrix(stats::runif((n + m_test) * p), n + m_test, p)
X <- to_range(U, ds$ranges)
colnames(X) <- rownames(ds$ranges)
y <- ds$f(U[seq_len(n), ]) + 2 * stats::rnorm(n)
y_new <- ds$f(U[-seq_len(n), ]) + 2 * stats::rnorm(m_test)
m_jack <- min(m_test, env_ints("TPX_LP_JACK", 2000L))
new <- X[-seq_len(n), ]
timed <- function(expr) {
  t0 <- proc.time()
  value <- force(expr)
  t <- proc.time() - t0
  list(value = value, wall = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]])
}
factor_gib <- Sys.getenv("TPX_LP_FACTORS", "")
control <- tpx_control(model = "local",
                       factor_memory = if (nzchar(factor_gib)) as.numeric(factor_gib))
fitted <- timed(tpx(X[seq_len(n), ], y, control = control))
fit <- fitted$value
rows <- function(label, r) {
  cat(sprintf("| %s | %s | %.1f | %.1f |\n", format(n, big.mark = ","), label, r$wall, r$cpu))
}
info <- linalg_info()
cat(sprintf("TPX local fit, %d rows; %s BLAS, %s path, %d thread(s)\n", n, blas_label(info$BLAS), info$linalg, threads))
cat(grep("^Factors", capture.output(print(fit)), value = TRUE), "\n")
peak <- proc_mib() / 1024
cat(sprintf("fit: %.0f s wall, %.0f s CPU; peak %.2f GiB\n", fitted$wall, fitted$cpu, peak))
cat("| n | prediction | wall s | CPU s |\n|---|---|---|---|\n")
means <- timed(predict(fit, new))
rows(sprintf("means of %d rows (kept solves)", m_test), means)
band <- timed(predict(fit, new, interval = "band"))
rows(sprintf("band at %d rows", m_test), band)
stopifnot(identical(unname(means$value), unname(band$value[, "fit"])))
rows("band at 5 rows", timed(predict(fit, new[1:5, ], interval = "band")))
rows("means of 5 rows", timed(predict(fit, new[1:5, ])))
rows("jackknife+ at 5 rows", timed(predict(fit, new[1:5, ], interval = "jackknife")))
jack <- timed(predict(fit, new[seq_len(m_jack), ], interval = "jackknife", level = 0.9))
rows(sprintf("jackknife+ at %d rows", m_jack), jack)
band90 <- suppressWarnings(predict(fit, new[seq_len(m_jack), ], interval = "band", level = 0.9))
covered <- function(p) {
  yy <- y_new[seq_len(m_jack)]
  sprintf("coverage %.3f, mean width %.3f", mean(yy >= p[, "lwr"] & yy <= p[, "upr"], na.rm = TRUE),
          mean(p[, "upr"] - p[, "lwr"], na.rm = TRUE))
}
cat(sprintf("90%% intervals at %d rows: band %s; jackknife+ %s\n", m_jack, covered(band90),
            covered(jack$value)))
