# Wide data with many factors: the Ames housing set (package modeldata,
# data set ames, as AmesHousing::make_ames() builds it: 2,930 sales, 73
# inputs of which 40 factors, 310 design columns with one per level), log
# sale price, 3 random 90/10 splits. TPX's fits (below) against ranger's
# default forest (quantile intervals at 90%), one thread each. Give one
# argument per TPX build, LIB=label:fit,fit,...:
#   Rscript --vanilla bench/wide.R .Rlib=new:default,q2,ungrouped /tmp/lib=today:default,q2
# fits: "default"; "q2" (q = 2 given, which the issue's users had to do);
# "ungrouped" (a weight per column, option tpx.weight_groups = FALSE);
# "q36" (q = 36.5, half the number of inputs without a cap).
# Each build runs in a child process of its own (R loads one TPX per
# process); the table gives held-out RMSE, 90% coverage, mean width, CPU
# seconds of fit plus interval prediction, and the fitted q, the length
# scale and the largest weight (against 1 / number of columns).
args <- commandArgs(trailingOnly = TRUE)
peers <- normalizePath(file.path("bench", ".Rlib-peers"), mustWork = FALSE)
splits <- as.integer(Sys.getenv("WIDE_SPLITS", "1,2,3") |> strsplit(",") |> unlist())
level <- 0.9

ames_case <- function(split) {
  d <- as.data.frame(get(utils::data("ames", package = "modeldata", envir = environment())))
  d$lp <- log(d$Sale_Price)
  d$Sale_Price <- NULL
  set.seed(1000L + split)
  test <- sort(sample(nrow(d), round(0.1 * nrow(d))))
  list(train = d[-test, ], test = d[test, ], truth = d$lp[test])
}

cpu_of <- function(expr) {
  t0 <- proc.time()
  value <- tryCatch(force(expr), error = function(e) e)
  t <- proc.time() - t0
  list(value = value, cpu = t[["user.self"]] + t[["sys.self"]], wall = t[["elapsed"]])
}

row_of <- function(build, method, split, r, truth, extra = list()) {
  if (inherits(r$value, "error")) {
    return(data.frame(build = build, method = method, split = split, rmse = NA, coverage = NA,
                      width = NA, cpu = r$cpu, q = NA, theta = NA, max_w = NA,
                      note = substr(conditionMessage(r$value), 1, 90)))
  }
  # over the rows predicted (today's build gives NA for unseen levels)
  p <- r$value$pred
  ok <- is.finite(p[, 1])
  truth <- truth[ok]
  p <- p[ok, , drop = FALSE]
  data.frame(build = build, method = method, split = split,
             rmse = sqrt(mean((truth - p[, 1])^2)),
             coverage = mean(truth >= p[, 2] & truth <= p[, 3]),
             width = mean(p[, 3] - p[, 2]), cpu = r$cpu,
             q = if (is.null(extra$q)) NA else extra$q,
             theta = if (is.null(extra$theta)) NA else extra$theta,
             max_w = if (is.null(extra$max_w)) NA else extra$max_w, note = "")
}

# One build: every split, TPX default and q = 2 (and ranger once, in the
# first build's child).
fit_args <- list(default = list(), q2 = list(q = 2), ungrouped = list(), q36 = list(q = 36.5),
                 q2u = list(q = 2), q8 = list(q = 8))

run_build <- function(lib, build, methods, with_ranger, file) {
  .libPaths(c(normalizePath(lib), peers, .libPaths()))
  suppressPackageStartupMessages(library(TPX))
  options(tpx.threads = 1L)
  out <- list()
  for (s in splits) {
    case <- ames_case(s)
    for (method in methods) {
      options(tpx.weight_groups = !method %in% c("ungrouped", "q2u"))
      r <- cpu_of({
        fit <- do.call(tpx, c(list(lp ~ ., data = case$train), fit_args[[method]]))
        pred <- suppressWarnings(predict(fit, case$test, interval = "prediction", level = level))
        list(fit = fit, pred = pred)
      })
      extra <- if (!inherits(r$value, "error")) {
        f <- r$value$fit
        list(q = f$q, theta = f$theta, max_w = max(f$w) * length(f$w))
      } else list()
      out[[length(out) + 1L]] <- row_of(build, method, s, r, case$truth, extra)
      if (!inherits(r$value, "error")) {
        pr <- r$value$pred
        out[[length(out)]]$note <- sprintf("%d of %d test rows NA", sum(is.na(pr[, 1])),
                                           nrow(pr))
      }
    }
    if (with_ranger) {
      r <- cpu_of({
        rf <- ranger::ranger(lp ~ ., data = case$train, num.threads = 1L, quantreg = TRUE,
                             seed = s)
        q <- predict(rf, case$test, type = "quantiles",
                     quantiles = c(0.5, (1 - level) / 2, (1 + level) / 2), num.threads = 1L)
        mean <- predict(rf, case$test, num.threads = 1L)$predictions
        list(pred = cbind(mean, q$predictions[, 2:3]))
      })
      out[[length(out) + 1L]] <- row_of("ranger", "forest", s, r, case$truth)
    }
    saveRDS(do.call(rbind, out), file)  # what is done survives a stopped run
  }
}

if (length(args) && startsWith(args[1L], "--child=")) {
  child <- strsplit(sub("^--child=", "", args[1L]), "[=:]")[[1L]]
  run_build(child[1L], child[2L], strsplit(child[3L], ",")[[1L]],
            identical(args[2L], "--ranger"), args[length(args)])
  quit(save = "no")
}

builds <- if (length(args)) args else ".Rlib=this:default,q2"
# splits outermost, so that every split finished compares all builds
results <- list()
for (s in splits) {
  for (k in seq_along(builds)) {
    file <- tempfile(fileext = ".rds")
    rscript <- file.path(R.home("bin"), "Rscript")
    status <- system2(rscript, c("--vanilla", "bench/wide.R", paste0("--child=", builds[k]),
                                 if (k == 1L) "--ranger", file),
                      env = paste0("WIDE_SPLITS=", s))
    if (!file.exists(file)) stop("build ", builds[k], " failed")
    results[[length(results) + 1L]] <- readRDS(file)
  }
  saveRDS(do.call(rbind, results), "bench/results/wide-partial.rds")
}
res <- do.call(rbind, results)
cat(sprintf("BLAS: %s; one thread per method; splits %s\n",
            basename(extSoftVersion()[["BLAS"]]), paste(splits, collapse = ",")))
fmt <- res
num <- c("rmse", "coverage", "width", "cpu", "q", "theta", "max_w")
fmt[num] <- lapply(res[num], function(z) signif(z, 4))
print(fmt, row.names = FALSE)
agg <- aggregate(cbind(rmse, coverage, width, cpu) ~ build + method, data = res, FUN = mean)
rf <- agg[agg$build == "ranger", ]
agg$rmse_vs_ranger <- agg$rmse / rf$rmse
agg$cpu_vs_ranger <- agg$cpu / rf$cpu
cat("\nmeans over the splits that ran\n")
agg[-(1:2)] <- lapply(agg[-(1:2)], signif, 4)
print(agg, row.names = FALSE)
