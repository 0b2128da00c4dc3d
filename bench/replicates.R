# Replicated rows: the fit and the interval prediction of tied rows through
# the pooled system (n distinct inputs) against the N-row route, side by side
# in one process, with the results compared.
#
# Usage: Rscript bench/replicates.R [cases]   (from the package root)
#   cases: comma-separated among designed, thousand, wage, cps, cpslike
#   (default all but cpslike, the stand-in for cps without AER); fixed-NAME
#   compares the two routes at one fit's hyperparameters instead
#   TPX_BENCH_CAP: CPU seconds after which a fit or prediction is stopped
#   and reported as unfinished (NA; default 600).
#   TPX_BENCH_ROUTES: "pooled,rows" (default), or one of them.
# Writes bench/results/replicates.csv (replicates-<cases>.csv for a selection).

source(file.path("bench", "helpers.R"))
peers <- file.path("bench", ".Rlib-peers")
# after the package's own libraries, so TPX keeps the Rcpp it was built with
if (dir.exists(peers)) .libPaths(c(.libPaths(), normalizePath(peers)))
suppressPackageStartupMessages(library(TPX))
options(tpx.threads = 1L)
pool <- TPX:::tpx_pool_replicates_cpp

args <- commandArgs(trailingOnly = TRUE)
wanted <- if (length(args)) strsplit(args[1], ",")[[1]] else c("designed", "thousand", "wage", "cps")
cap <- as.numeric(Sys.getenv("TPX_BENCH_CAP", "600"))
routes <- strsplit(Sys.getenv("TPX_BENCH_ROUTES", "pooled,rows"), ",")[[1]]

# A designed experiment: 40 distinct settings of two numeric inputs and a
# four-level factor, each run about 66 times (2,655 rows), noisy response.
designed_data <- function(seed = 39L) {
  set.seed(seed)
  design <- data.frame(x1 = rep(seq(0, 1, length.out = 5), 8),
                       x2 = rep(seq(0, 1, length.out = 2), each = 5, times = 4),
                       f = factor(rep(c("a", "b", "c", "d"), each = 10)))
  effect <- c(a = 0, b = 0.5, c = -0.3, d = 1)
  rows <- sample(rep(seq_len(40), length.out = 2655 + 300))
  dat <- design[rows, ]
  dat$y <- sin(3 * dat$x1) + dat$x2^2 + effect[as.character(dat$f)] + rnorm(nrow(dat), sd = 0.3)
  list(train = dat[seq_len(2655), ], test = dat[2655 + seq_len(300), ])
}

# 5,000 rows over 1,000 distinct inputs of three numeric columns.
thousand_data <- function(seed = 41L) {
  set.seed(seed)
  base <- matrix(runif(3000), 1000, 3, dimnames = list(NULL, paste0("x", 1:3)))
  rows <- sample(rep(seq_len(1000), length.out = 5500))
  dat <- as.data.frame(base[rows, ])
  dat$y <- with(dat, 2 * sin(4 * x1) + x2 * x3) + rnorm(nrow(dat), sd = 0.4)
  list(train = dat[seq_len(5000), ], test = dat[5000 + seq_len(500), ])
}

# ISLR2::Wage: log wage by age, year and education (3,000 rows, integer
# ages and years beside a five-level factor: many tied rows).
wage_data <- function(seed = 42L) {
  d <- get(utils::data("Wage", package = "ISLR2", envir = environment()))
  d <- data.frame(y = d$logwage, age = d$age, year = d$year, education = d$education)
  set.seed(seed)
  test <- sample(nrow(d), 300)
  list(train = d[-test, ], test = d[test, ])
}

# AER::CPS1988: log wage by education and experience (whole years) and four
# factors; 28,155 rows, the local model.
cps_data <- function(seed = 43L) {
  d <- get(utils::data("CPS1988", package = "AER", envir = environment()))
  d <- data.frame(y = log(d$wage), education = d$education, experience = d$experience,
                  ethnicity = d$ethnicity, smsa = d$smsa, region = d$region,
                  parttime = d$parttime)
  set.seed(seed)
  test <- sample(nrow(d), 1000)
  list(train = d[-test, ], test = d[test, ])
}

distinct_rows <- function(df) nrow(unique(df[setdiff(names(df), "y")]))

# Fit with the defaults and predict 90% intervals: times, hyperparameters,
# RMSE, coverage and width; NA times past the cap.
run_route <- function(dat, pooled) {
  old <- pool(pooled)
  on.exit(pool(old))
  setTimeLimit(cpu = cap, transient = TRUE)
  on.exit(setTimeLimit(cpu = Inf), add = TRUE)
  fit <- NULL
  # the limit is lifted first in the handlers, or they would hit it again
  tf <- tryCatch(clock(fit <- tpx(y ~ ., data = dat$train)), error = function(e) {
    setTimeLimit(cpu = Inf)
    message("  stopped: ", conditionMessage(e))
    c(elapsed = NA, cpu = NA)
  })
  if (is.null(fit)) return(list(fit = tf, predict = c(elapsed = NA, cpu = NA)))
  pr <- NULL
  tp <- tryCatch(clock(pr <- predict(fit, dat$test, interval = "prediction", level = 0.9)),
                 error = function(e) {
                   setTimeLimit(cpu = Inf)
                   message("  stopped: ", conditionMessage(e))
                   c(elapsed = NA, cpu = NA)
                 })
  out <- list(fit = tf, predict = tp, model = class(fit)[1], theta = fit$theta,
              nugget = fit$nugget)
  if (!is.null(pr)) {
    pr <- as.data.frame(pr)
    out$mean <- pr$fit
    out$rmse <- rmse(pr$fit, dat$test$y)
    out$coverage <- mean(dat$test$y >= pr$lwr & dat$test$y <= pr$upr)
    out$width <- mean(pr$upr - pr$lwr)
  }
  out
}

# Generated in CPS1988's shape, for a machine without AER: 28,000 rows of
# whole years of education and experience beside four factors.
cpslike_data <- function(seed = 44L) {
  set.seed(seed)
  n <- 29000
  d <- data.frame(education = pmin(18, pmax(0, round(rnorm(n, 13, 3)))),
                  experience = pmin(63, pmax(0, round(rgamma(n, 2.2, 0.12)))),
                  ethnicity = factor(sample(c("cauc", "afam"), n, TRUE, c(0.92, 0.08))),
                  smsa = factor(sample(c("yes", "no"), n, TRUE, c(0.74, 0.26))),
                  region = factor(sample(c("ne", "mw", "s", "w"), n, TRUE)),
                  parttime = factor(sample(c("no", "yes"), n, TRUE, c(0.91, 0.09))))
  d$y <- with(d, 4.3 + 0.085 * education + 0.077 * experience - 0.0013 * experience^2 -
                0.24 * (ethnicity == "afam") + 0.16 * (smsa == "yes") -
                0.9 * (parttime == "yes")) + rnorm(n, sd = 0.5)
  list(train = d[seq_len(28000), ], test = d[28000 + seq_len(1000), ])
}

cases <- list(designed = designed_data, thousand = thousand_data, wage = wage_data,
              cps = cps_data, cpslike = cpslike_data)

# The same numbers from both routes at one fit's hyperparameters (the
# searches above may end at different points): leave-group-out statistics
# and 90% jackknife+ and band intervals, with their CPU seconds.
fixed_comparison <- function(name) {
  dat <- cases[[name]]()
  fit <- tpx(y ~ ., data = dat$train)
  X <- fit$X_train
  Xt <- TPX:::prediction_inputs(fit, dat$test)
  y <- as.numeric(fit$y_train)
  route <- function(pooled) {
    old <- pool(pooled)
    on.exit(pool(old))
    t1 <- clock(s <- TPX:::tpx_loo_cpp(X, y, fit$theta, fit$nugget, as.numeric(fit$w), fit$q))
    t2 <- clock(j <- TPX:::tpx_predict_cpp(fit, Xt, 0.1, 4, NA))
    t3 <- clock(b <- TPX:::tpx_predict_cpp(fit, Xt, 0.1, 1, 1.645))
    list(s = s, j = j, b = b, cpu = c(loo = t1[["cpu"]], jackknife = t2[["cpu"]], band = t3[["cpu"]]))
  }
  a <- route(TRUE)
  r <- route(FALSE)
  rel <- function(x, y) max(abs(x - y)) / max(abs(y))
  cat(sprintf(paste0("\n%s at fixed hyperparameters: relative differences LOO_pred %.1e, ",
                     "sigma %.1e, jackknife+ ends %.1e, band ends %.1e\n"), name,
              rel(a$s$LOO_pred, r$s$LOO_pred), rel(a$s$sigma, r$s$sigma),
              rel(c(a$j$lower, a$j$upper), c(r$j$lower, r$j$upper)),
              rel(c(a$b$lower, a$b$upper), c(r$b$lower, r$b$upper))))
  print(rbind(pooled = a$cpu, rows = r$cpu))
}
info <- linalg_info()
cat(sprintf("%s | BLAS %s | path %s | 1 thread | load %s\n", info$R, info$BLAS, info$linalg,
            paste(readLines("/proc/loadavg"), collapse = "")))
for (name in sub("^fixed-", "", grep("^fixed-", wanted, value = TRUE))) fixed_comparison(name)
rows <- list()
for (name in intersect(wanted, names(cases))) {
  dat <- tryCatch(cases[[name]](), error = function(e) {
    message(name, ": no data (", conditionMessage(e), ")")
    NULL
  })
  if (is.null(dat)) next
  cat(sprintf("\n%s: %d rows, %d distinct inputs\n", name, nrow(dat$train),
              distinct_rows(dat$train)))
  res <- list()
  if ("pooled" %in% routes) res$pooled <- run_route(dat, TRUE)
  if ("rows" %in% routes) res$rows <- run_route(dat, FALSE)
  for (route in names(res)) {
    r <- res[[route]]
    rows[[length(rows) + 1L]] <- data.frame(
      case = name, n = nrow(dat$train), distinct = distinct_rows(dat$train), route = route,
      model = if (is.null(r$model)) NA else r$model,
      fit_cpu = r$fit[["cpu"]], fit_wall = r$fit[["elapsed"]],
      predict_cpu = r$predict[["cpu"]], predict_wall = r$predict[["elapsed"]],
      theta = if (is.null(r$theta)) NA else r$theta,
      nugget = if (is.null(r$nugget)) NA else r$nugget,
      rmse = if (is.null(r$rmse)) NA else r$rmse,
      coverage = if (is.null(r$coverage)) NA else r$coverage,
      width = if (is.null(r$width)) NA else r$width)
  }
  if (length(res) == 2L && !is.null(res$pooled$mean) && !is.null(res$rows$mean)) {
    cat(sprintf("  largest relative difference of the means: %.2g\n",
                max(abs(res$pooled$mean - res$rows$mean)) / max(abs(res$rows$mean))))
  }
  print(do.call(rbind, utils::tail(rows, length(res))), row.names = FALSE, digits = 4)
}
if (!length(rows)) quit(save = "no")
tab <- do.call(rbind, rows)
dir.create(file.path("bench", "results"), showWarnings = FALSE)
out <- if (length(args)) sprintf("replicates-%s.csv", gsub(",", "-", args[1])) else "replicates.csv"
utils::write.csv(tab, file.path("bench", "results", out), row.names = FALSE)
