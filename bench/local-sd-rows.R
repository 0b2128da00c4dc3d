# A local fit's sds from its parts' nearest rows (options(tpx.local_sd_rows))
# against the parts' whole factors (0, the layout of fits made before): one
# default local fit per case with whole factors, then its blocks solved
# again for the training rows' sds under each count, and the 90% band at
# the held-out rows (default bounds). The means, and so the RMSE, do not
# change. CPU seconds of the blocks' pass (the fit's share that the sds
# change), wall/CPU seconds of the band there and at 5 of its rows, and of
# jackknife+ intervals at 5 rows (TPX_SD_JACK=0 leaves them out).
#   nice -n 10 Rscript --vanilla bench/local-sd-rows.R borehole:100000 piston:30000 \
#     diamonds:1 flights:1
# TPX_SD_ROWS (default "0,16,32,64") picks the counts, TPX_THREADS (2) the
# threads; synthetic cases hold out TPX_SD_TEST rows (10,000).
source(file.path("bench", "helpers.R"))
source(file.path("bench", "functions.R"))
source(file.path("bench", "real-data.R"))
suppressPackageStartupMessages(library(TPX))
options(tpx.threads = env_ints("TPX_THREADS", 2L))
counts <- as.integer(strsplit(Sys.getenv("TPX_SD_ROWS", "0,16,32,64"), ",")[[1L]])
m_test <- env_ints("TPX_SD_TEST", 10000L)
level <- 0.9

# The fit with its training rows' sds (and so its scores) from the `near`
# nearest rows of each part (0: whole factors), the layout otherwise held.
with_sd_rows <- function(fit, near) {
  l <- fit$blocks
  l["sd_near"] <- list(if (near > 0) as.integer(near))
  if (near > 0) l$factors <- NULL
  hyper <- TPX:::local_hyper(fit, l$parts)
  hyper$sd_near <- l$sd_near
  y <- as.numeric(fit$y_train)
  t <- cpu_of(TPX:::local_blocks(l, fit$X_train, y, hyper, l$blend, points = NULL, keep = 1L))
  fit$blocks <- l
  fit$scores <- matrix(abs(y - t$value$mean) / t$value$sd, ncol = 1L)
  fit$blocks$digest <- TPX:::local_digest(fit)
  list(fit = fit, cpu = t$cpu)
}

case_data <- function(case) {
  set <- sub(":.*", "", case)
  k <- as.integer(sub(".*:", "", case))
  if (set %in% names(bench_datasets)) {
    s <- bench_split(bench_datasets[[set]], k, m_test, seed = k + 41L)
    list(fit = function() tpx(s$x, s$y, control = tpx_control(model = "local")),
         test = s$x_test, truth = s$y_test)
  } else {
    s <- real_case(set, k)
    list(fit = function() tpx(s$formula, data = s$train), test = s$test, truth = s$truth)
  }
}

info <- linalg_info()
cat(sprintf("%s BLAS, %s path, %d thread(s); load %s\n", blas_label(info$BLAS), info$linalg,
            getOption("tpx.threads"), paste(readLines("/proc/loadavg"), collapse = "")))
jack <- env_ints("TPX_SD_JACK", 1L) > 0L
cat(paste0("| case | sd rows | RMSE | coverage | mean width | width / whole | q99 / median | ",
           "blocks' pass CPU s | band wall s | band CPU s | band at 5 rows wall / CPU s | ",
           "jackknife+ at 5 rows wall / CPU s |\n"))
cat("|---|---|---|---|---|---|---|---|---|---|---|---|\n")
for (case in commandArgs(trailingOnly = TRUE)) {
  d <- case_data(case)
  base <- withr::with_options(list(tpx.local_sd_rows = 0), suppressMessages(d$fit()))
  whole <- NA_real_
  for (near in counts) {
    f <- with_sd_rows(base, near)
    t <- cpu_of(suppressWarnings(predict(f$fit, d$test, interval = "band", level = level)))
    p <- t$value
    w <- p[, "upr"] - p[, "lwr"]
    e <- abs(d$truth - p[, "fit"])
    if (near == 0) whole <- mean(w)
    five <- d$test[1:5, , drop = FALSE]
    t5 <- cpu_of(suppressWarnings(predict(f$fit, five, interval = "band", level = level)))
    tj <- if (jack) cpu_of(suppressMessages(suppressWarnings(
      predict(f$fit, five, interval = "jackknife", level = level))))
    cat(sprintf("| %s | %s | %.4g | %.4f | %.4g | %.4f | %.2f | %.1f | %.1f | %.1f | %.2f / %.2f | %s |\n",
                case, if (near == 0) "whole part" else near, sqrt(mean(e^2)), mean(e <= w / 2),
                mean(w), mean(w) / whole, quantile(w, 0.99) / median(w), f$cpu, t$elapsed,
                t$cpu, t5$elapsed, t5$cpu,
                if (jack) sprintf("%.1f / %.1f", tj$elapsed, tj$cpu) else "-"))
  }
}
