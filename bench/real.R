# Real data at scale: default tpx() against ranger's default forest (500
# trees, quantile intervals) on public regression sets from CRAN packages,
# random 90/10 splits made here from fixed seeds.
#   diamonds  ggplot2::diamonds, log(price) on all 9 inputs (53,940 rows;
#             cut, color and clarity are ordered factors)
#   flights   nycflights13::flights, arrival delay (minutes) on month, day,
#             scheduled departure and arrival, departure delay, distance,
#             carrier and origin: 50,000 of its complete rows, drawn once;
#             heavy-tailed, its noise growing with the departure delay
# Per case: held-out RMSE, coverage and widths of 90% intervals (TPX's
# interval = "prediction"; ranger's 5% and 95% quantiles), CPU seconds
# (user + system of this process, all threads) of fit and of predicting the
# test rows. TPX's rows are measured without the bounds on unsupported rows
# and wide intervals (options(tpx.bounds = "none")) and with each rule,
# applied to the same raw prediction; its CPU adds the default rule's time.
#
# Resumable: each case is one file under bench/results/real/ and is skipped
# when present; the table bench/results/real.md is rebuilt from all of them.
# A case is set:split:method, method tpx, ranger, tpx-ranks (the ordered
# factors as their ranks, one numeric column each) or tpx-weighted (the
# local blocks' sds blended under the blend's weights, options(tpx.local_sd
# = "weighted"), the default before the precision blend); split 0 of diamonds
# tests on its rows with impossible inputs (see impossible_rows()).
#
# Usage (from the package root, TPX installed in R_LIBS, ranger and the data
# packages in bench/.Rlib-peers or a system library):
#   nice -n 5 Rscript --vanilla bench/real.R diamonds:1:tpx diamonds:1:ranger ...
#   Rscript --vanilla bench/real.R table
# TPX_THREADS (default 2) sets the threads of both; TPX_REAL_ROWS caps the
# training rows (a quick look; the table says how many ran).
source(file.path("bench", "real-data.R"))
suppressPackageStartupMessages(library(TPX))
threads <- as.integer(Sys.getenv("TPX_THREADS", "2"))
options(tpx.threads = threads)
cap_rows <- as.integer(Sys.getenv("TPX_REAL_ROWS", "0"))
out_dir <- file.path("bench", "results", "real")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
level <- 0.9

interval_stats <- function(truth, mean, lwr, upr) {
  w <- upr - lwr
  c(rmse = sqrt(mean((truth - mean)^2)), coverage = mean(truth >= lwr & truth <= upr),
    width = mean(w), q99_median = unname(stats::quantile(w, 0.99) / stats::median(w)),
    max_width = max(w))
}

run_tpx <- function(train, test, formula, response) {
  fitted <- cpu_of(suppressMessages(tpx(formula, data = train)))
  fit <- fitted$value
  options(tpx.bounds = "none")
  raw <- cpu_of(predict(fit, test, interval = "prediction", level = level))
  options(tpx.bounds = NULL)
  X <- TPX:::apply_scaling(TPX:::new_inputs(fit, test), fit$scaling)
  truth <- test[[response]]
  rules <- c("none", "shrink", "clamp")
  stats <- list()
  bound_cpu <- 0
  for (rule in rules) {
    options(tpx.bounds = rule)
    b <- cpu_of(suppressWarnings(TPX:::bound_prediction(fit, X, raw$value, NULL, level)))
    if (rule == "shrink") bound_cpu <- b$cpu
    p <- b$value
    touched <- attr(p, "bounded")
    stats[[rule]] <- c(interval_stats(truth, p[, "fit"], p[, "lwr"], p[, "upr"]),
                       bounded_mean = length(touched$mean),
                       bounded_spread = length(touched$spread))
  }
  options(tpx.bounds = NULL)
  out <- capture.output(print(fit))
  # what the bounds read, so that other rules can be tried on the raw
  # prediction later
  support <- list(X_train = fit$X_train, y_train = fit$y_train, w = fit$w, theta = fit$theta,
                  q = fit$q, X = X)
  list(stats = stats, cpu_fit = fitted$cpu, cpu_predict = raw$cpu + bound_cpu,
       elapsed = fitted$elapsed + raw$elapsed, model = grep("^Model:", out, value = TRUE),
       print = out, raw = raw$value, truth = truth, support = support)
}

run_ranger <- function(train, test, formula, response) {
  rq <- ranger_quantiles(train, test, formula, threads)
  fitted <- rq$fitted
  pr <- rq$predicted
  truth <- test[[response]]
  list(stats = list(none = interval_stats(truth, pr$value$mean, pr$value$q[, 1L],
                                           pr$value$q[, 2L])),
       cpu_fit = fitted$cpu, cpu_predict = pr$cpu, elapsed = fitted$elapsed + pr$elapsed)
}

run_case <- function(case) {
  parts <- strsplit(case, ":", fixed = TRUE)[[1L]]
  set <- parts[1L]
  split <- as.integer(parts[2L])
  method <- parts[3L]
  file <- file.path(out_dir, sprintf("%s-%d-%s%s.rds", set, split, method,
                                     if (cap_rows > 0L) sprintf("-n%d", cap_rows) else ""))
  if (file.exists(file)) {
    cat("done before:", case, "\n")
    return(invisible())
  }
  s <- real_case(set, split)
  train <- s$train
  if (cap_rows > 0L && cap_rows < nrow(train)) train <- train[seq_len(cap_rows), ]
  test <- s$test
  if (method == "tpx-ranks") {
    ord <- vapply(s$data, is.ordered, NA)
    train[ord] <- lapply(train[ord], as.integer)
    test[ord] <- lapply(test[ord], as.integer)
  }
  options(tpx.local_sd = if (method == "tpx-weighted") "weighted" else NULL)
  cat(sprintf("%s: %d training rows, %d test rows\n", case, nrow(train), nrow(test)))
  res <- if (method == "ranger") run_ranger(train, test, s$formula, s$response) else
    run_tpx(train, test, s$formula, s$response)
  res$set <- set
  res$split <- split
  res$method <- method
  res$n_train <- nrow(train)
  res$threads <- threads
  res$info <- linalg_info()
  saveRDS(res, file)
  cat(sprintf("%s: RMSE %.4f, coverage %.3f, width %.3f, CPU %.0f + %.0f s\n", case,
              res$stats$none[["rmse"]], res$stats$none[["coverage"]], res$stats$none[["width"]],
              res$cpu_fit, res$cpu_predict))
  if (!is.null(res$stats$shrink)) {
    cat(sprintf("  with the bounds: RMSE %.4f, coverage %.3f, width %.3f, %d means / %d intervals bounded\n",
                res$stats$shrink[["rmse"]], res$stats$shrink[["coverage"]],
                res$stats$shrink[["width"]], as.integer(res$stats$shrink[["bounded_mean"]]),
                as.integer(res$stats$shrink[["bounded_spread"]])))
  }
}

write_table <- function() {
  files <- list.files(out_dir, pattern = "\\.rds$", full.names = TRUE)
  if (!length(files)) return(invisible())
  rows <- do.call(rbind, lapply(files, function(f) {
    r <- readRDS(f)
    do.call(rbind, lapply(names(r$stats), function(rule) {
      data.frame(set = r$set, split = r$split, n_train = r$n_train,
                 method = if (r$method == "ranger") "ranger" else
                   sprintf("%s (bounds: %s%s)", r$method, rule,
                           if (is.null(r$support) && rule != "none") ", earlier rule" else ""),
                 t(r$stats[[rule]][c("rmse", "coverage", "width", "q99_median")]),
                 bounded = if (is.na(r$stats[[rule]]["bounded_mean"])) NA else
                   sprintf("%d / %d", as.integer(r$stats[[rule]][["bounded_mean"]]),
                           as.integer(r$stats[[rule]][["bounded_spread"]])),
                 cpu_fit = r$cpu_fit, cpu_predict = r$cpu_predict, threads = r$threads,
                 check.names = FALSE)
    }))
  }))
  rows <- rows[order(rows$set, rows$n_train, rows$method, rows$split), ]
  info <- linalg_info()
  fmt <- function(x, d) formatC(x, format = "f", digits = d)
  lines <- c(
    sprintf("# Real data: default tpx() against ranger (500 trees, quantile intervals), %s",
            format(Sys.time(), "%Y-%m-%d %H:%M")),
    sprintf("BLAS: %s; threads: %s (both methods); 90%% intervals; CPU s = user + system, all threads.",
            blas_label(info$BLAS), paste(unique(rows$threads), collapse = ", ")),
    "bounded: rows whose mean / interval the bounds touched (of the test rows).",
    paste("tpx-weighted: the local blocks' sds blended under the blend's weights",
          "(options(tpx.local_sd = \"weighted\"), the default before); tpx: by their precisions."),
    paste("\"earlier rule\": measured before the bounds judged neighbours without the inputs",
          "outside the training ranges and took the support of means beyond the responses' range."),
    "",
    "| set | split | training rows | method | RMSE | coverage | mean width | q99 / median width | bounded | CPU fit | CPU predict |",
    "|---|---|---|---|---|---|---|---|---|---|---|",
    sprintf("| %s | %d | %d | %s | %s | %s | %s | %s | %s | %.0f | %.0f |", rows$set, rows$split,
            rows$n_train, rows$method, fmt(rows$rmse, 4), fmt(rows$coverage, 3),
            fmt(rows$width, 3), fmt(rows$q99_median, 2),
            ifelse(is.na(rows$bounded), "", rows$bounded), rows$cpu_fit, rows$cpu_predict))
  writeLines(lines, file.path("bench", "results", "real.md"))
  cat(lines, sep = "\n")
}

cases <- commandArgs(trailingOnly = TRUE)
if (!length(cases)) {
  cases <- c("diamonds:1:tpx", "diamonds:1:ranger", "flights:1:tpx", "flights:1:ranger")
}
for (case in setdiff(cases, "table")) run_case(case)
write_table()
