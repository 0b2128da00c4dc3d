# The benchmark behind `make bench`: TPX against its floor and against the
# Gaussian-process packages hetGP, DiceKriging and laGP, on the same
# borehole data (p = 8, noise sd 2), every case in a fresh Rscript so that
# its peak memory is its own. See bench/README.md for what each figure means.
#
# Usage (from the package root, TPX installed in R_LIBS, the peers in
# bench/.Rlib-peers, see bench/install-peers.R):
#   Rscript --vanilla bench/run.R [sizes...]
# Settings, by environment variable:
#   TPX_BENCH_SIZES       training sizes of the fits, or none (250,500,1000)
#   TPX_BENCH_PEER_MAX_N  largest n at which peers are fit  (1000)
#   TPX_BENCH_PEERS       peers to run, or "none"           (hetGP,DiceKriging,laGP)
#   TPX_BENCH_THREADS     thread settings                   (1,all)
#   TPX_BENCH_PREDICT_N   training rows of the prediction case, 0 skips it (1000)
#   TPX_BENCH_PREDICT_M   new rows of the prediction case   (10000)
#   TPX_BENCH_COUNT_BUILD 1: time a build that prints its evaluation count
#                         (for cores whose fit does not carry the count)
#   TPX_BENCH_LABEL       name of the results file          (the BLAS in use)
source(file.path("bench", "helpers.R"))
peers_lib <- file.path("bench", ".Rlib-peers")
fit_cache <- file.path("bench", "results", ".fits")

# ---- one case, in the child process -------------------------------------

# Evaluations of the hyperparameter search: from the fit object once it
# carries them, else from the line a counting build prints, else NA.
search_evaluations <- function(fit, printed) {
  for (s in list(attr(fit, "search", exact = TRUE), fit[["search", exact = TRUE]], fit)) {
    ev <- if (is.list(s)) s[["evaluations", exact = TRUE]]
    if (is.numeric(ev) && length(ev) == 1L) return(as.numeric(ev))
  }
  line <- grep("objective evaluations", printed, value = TRUE)
  if (length(line)) as.numeric(sub(".*: *", "", line[1])) else NA_real_
}

# Training inputs as the fit sees them: scaled, times sqrt(weights).
weighted_inputs <- function(fit, X) {
  if (!is.null(fit$scaling)) X <- scale(X, fit$scaling$center, fit$scaling$scale)
  sweep(X, 2L, sqrt(as.numeric(fit$w)), "*")
}

# The package's kernel (1 + D/theta^2)^(-q) between the rows of A and B,
# D the squared distance of the weighted inputs; the distances come from
# one matrix product, as they would in native code.
kernel_matrix <- function(A, B, theta, q) {
  D <- outer(rowSums(A^2), rowSums(B^2), "+") - 2 * tcrossprod(A, B)
  (1 + D / theta^2)^(-q)
}

# One evaluation of the search at its floor: build the n x n kernel, factor
# it, and form the inverse from the factor. Whatever else an evaluation
# does is O(n^2) once the inverse is there.
evaluation_floor <- function(Xw, theta, q, nugget) {
  K <- kernel_matrix(Xw, Xw, theta, q)
  diag(K) <- 1 + nugget
  chol2inv(chol(K))
}

fit_cache_file <- function(n) {
  so <- file.path(system.file("libs", package = "TPX"), "TPX.so")
  key <- if (file.exists(so)) substr(unname(tools::md5sum(so)), 1, 12) else "unknown"
  file.path(fit_cache, sprintf("tpx-n%d-%s.rds", n, key))
}

case_tpx_fit <- function(case, k) {
  suppressPackageStartupMessages(library(TPX))
  threads_used <- set_tpx_threads(k)
  d <- bench_data(case$n)
  invisible(gc())
  before <- proc_mib("VmRSS")
  reset_peak()
  printed <- utils::capture.output(secs <- clock(fit <- tpx(d$X, d$y,
                                                             calibrate = !isTRUE(case$plain))))
  peak <- proc_mib("VmHWM")
  evals <- search_evaluations(fit, printed)
  Xw <- weighted_inputs(fit, d$X)
  per_eval <- median_clock(function() evaluation_floor(Xw, fit$theta, fit$q, fit$nugget))
  if (isTRUE(case$n == case$predict_n) && !isTRUE(case$plain)) {
    dir.create(fit_cache, recursive = TRUE, showWarnings = FALSE)
    saveRDS(fit, fit_cache_file(case$n))
  }
  list(seconds = secs[["elapsed"]], cpu = secs[["cpu"]], evaluations = evals,
       eval_floor = per_eval[["elapsed"]], floor = evals * per_eval[["elapsed"]],
       floor_cpu = evals * per_eval[["cpu"]], rmse = rmse(predict(fit, d$X_test), d$y_test),
       peak = peak, before = before, threads_used = threads_used, info = linalg_info())
}

case_peer_fit <- function(case, k) {
  d <- bench_data(case$n)
  peer <- case$peer
  suppressPackageStartupMessages(library(peer, character.only = TRUE))
  invisible(gc())
  before <- proc_mib("VmRSS")
  reset_peak()
  if (peer == "hetGP") {
    secs <- clock(m <- hetGP::mleHomGP(d$X, d$y))
    pred <- predict(m, x = d$X_test)$mean
  } else if (peer == "DiceKriging") {
    secs <- clock(m <- DiceKriging::km(design = as.data.frame(d$X), response = d$y,
                                         nugget.estim = TRUE, control = list(trace = FALSE)))
    pred <- DiceKriging::predict(m, newdata = as.data.frame(d$X_test), type = "UK",
                                 checkNames = FALSE)$mean
  } else if (peer == "laGP") {
    # laGP models a zero-mean process: centre the response
    mu <- mean(d$y)
    secs <- clock({
      da <- laGP::darg(NULL, d$X)
      ga <- laGP::garg(list(mle = TRUE), d$y - mu)
      gp <- laGP::newGPsep(d$X, d$y - mu, d = da$start, g = ga$start, dK = TRUE)
      laGP::mleGPsep(gp, param = "both", tmin = c(da$min, ga$min), tmax = c(da$max, ga$max))
    })
    pred <- laGP::predGPsep(gp, d$X_test, lite = TRUE)$mean + mu
    laGP::deleteGPsep(gp)
  } else stop("unknown peer ", peer)
  peak <- proc_mib("VmHWM")
  list(seconds = secs[["elapsed"]], cpu = secs[["cpu"]], rmse = rmse(pred, d$y_test),
       peak = peak, before = before,
       threads_used = "n/a", info = linalg_info())
}

# Jackknife intervals for m new rows. The floor is what one call needs at
# least: the n x n kernel, its factor and inverse, the m x n cross kernel
# and its product with the inverse (every leave-one-out prediction at every
# new row comes from that product), timed once in the same process.
case_tpx_predict <- function(case, k) {
  suppressPackageStartupMessages(library(TPX))
  d <- bench_data(case$n, m_test = case$m)
  cached <- fit_cache_file(case$n)
  fit_secs <- NA_real_
  if (file.exists(cached)) {
    fit <- readRDS(cached)
  } else {
    fit_secs <- elapsed(fit <- tpx(d$X, d$y))
    dir.create(fit_cache, recursive = TRUE, showWarnings = FALSE)
    saveRDS(fit, cached)
  }
  threads_used <- set_tpx_threads(k)
  invisible(gc())
  before <- proc_mib("VmRSS")
  reset_peak()
  secs <- clock(res <- predict(fit, d$X_test, interval = "jackknife"))
  peak <- proc_mib("VmHWM")
  Xw <- weighted_inputs(fit, d$X)
  Xw_new <- weighted_inputs(fit, d$X_test)
  floor <- clock({
    Ri <- evaluation_floor(Xw, fit$theta, fit$q, fit$nugget)
    P <- kernel_matrix(Xw_new, Xw, fit$theta, fit$q) %*% Ri
  })
  list(seconds = secs[["elapsed"]], cpu = secs[["cpu"]], floor = floor[["elapsed"]],
       floor_cpu = floor[["cpu"]], rmse = rmse(res[, "fit"], d$y_test), peak = peak,
       before = before, fit_seconds = fit_secs, threads_used = threads_used,
       info = linalg_info())
}

# The peers' prediction with their hyperparameters given rather than
# estimated: its cost does not depend on their values, and the fit it skips
# is measured by the fit cases.
case_peer_predict <- function(case, k) {
  d <- bench_data(case$n, m_test = case$m)
  p <- ncol(d$X)
  peer <- case$peer
  suppressPackageStartupMessages(library(peer, character.only = TRUE))
  if (peer == "hetGP") {
    m <- hetGP::mleHomGP(d$X, d$y, known = list(theta = rep(0.5, p), g = 1e-3))
    run <- function() predict(m, x = d$X_test)
  } else if (peer == "DiceKriging") {
    m <- DiceKriging::km(design = as.data.frame(d$X), response = d$y,
                         coef.trend = mean(d$y), coef.cov = rep(0.5, p),
                         coef.var = stats::var(d$y), nugget = 4)
    run <- function() DiceKriging::predict(m, newdata = as.data.frame(d$X_test),
                                           type = "UK", checkNames = FALSE)
  } else stop("no prediction case for ", peer)
  invisible(gc())
  before <- proc_mib("VmRSS")
  reset_peak()
  secs <- clock(res <- run())
  list(seconds = secs[["elapsed"]], cpu = secs[["cpu"]], peak = proc_mib("VmHWM"), before = before, threads_used = "n/a",
       info = linalg_info())
}

case <- current_case()
if (!is.null(case)) {
  k <- thread_count(case$threads)
  result <- switch(case$kind,
    tpx_fit = case_tpx_fit(case, k),
    peer_fit = case_peer_fit(case, k),
    tpx_predict = case_tpx_predict(case, k),
    peer_predict = case_peer_predict(case, k))
  finish_case(result)
}

# ---- the parent: run the cases, print and write the tables ---------------

args <- as.integer(commandArgs(trailingOnly = TRUE))
sizes <- if (length(args)) args else env_ints("TPX_BENCH_SIZES", c(250L, 500L, 1000L))
# "none" (or 0) leaves only the prediction cases
sizes <- sizes[!is.na(sizes) & sizes > 0]
peer_max_n <- env_ints("TPX_BENCH_PEER_MAX_N", 1000L)
peers <- strsplit(Sys.getenv("TPX_BENCH_PEERS", "hetGP,DiceKriging,laGP"), "[, ]+")[[1]]
peers <- setdiff(peers, "none")
threads <- strsplit(Sys.getenv("TPX_BENCH_THREADS", "1,all"), "[, ]+")[[1]]
predict_n <- env_ints("TPX_BENCH_PREDICT_N", 1000L)
predict_m <- env_ints("TPX_BENCH_PREDICT_M", 10000L)

if (length(peers)) {
  .libPaths(c(peers_lib, .libPaths()))
  absent <- peers[!vapply(peers, requireNamespace, logical(1), quietly = TRUE)]
  if (length(absent)) {
    stop("peers missing: ", paste(absent, collapse = ", "),
         "; run Rscript --vanilla bench/install-peers.R", call. = FALSE)
  }
}
child_libs <- c(strsplit(Sys.getenv("R_LIBS"), ":")[[1]], normalizePath(peers_lib, mustWork = FALSE))

if (Sys.getenv("TPX_BENCH_COUNT_BUILD") == "1") {
  # Today's core prints its evaluation count only when built with this flag;
  # the flag changes nothing else.
  count_lib <- file.path("bench", ".Rlib-count")
  dir.create(count_lib, showWarnings = FALSE)
  log <- system2(file.path(R.home("bin"), "R"),
                 c("CMD", "INSTALL", "--preclean", "--no-multiarch", "-l", count_lib, "."),
                 env = "PKG_CPPFLAGS=-DTPX_COUNT_EVALUATIONS", stdout = TRUE, stderr = TRUE)
  if (!any(grepl("DONE \\(TPX\\)", log))) stop("counting build failed:\n", paste(log, collapse = "\n"))
  child_libs <- c(normalizePath(count_lib), child_libs)
}
child_libs <- paste(child_libs[nzchar(child_libs)], collapse = ":")

cases <- list()
for (th in threads) {
  for (n in sort(sizes)) {
    cases[[length(cases) + 1L]] <- list(kind = "tpx_fit", name = "TPX fit", n = n,
                                        threads = th, predict_n = predict_n)
    # the search alone, without the cross-fitted scores: what the floor measures
    cases[[length(cases) + 1L]] <- list(kind = "tpx_fit", name = "TPX fit, calibrate = FALSE",
                                        n = n, threads = th, plain = TRUE)
    if (n <= peer_max_n) for (peer in peers) {
      cases[[length(cases) + 1L]] <- list(kind = "peer_fit", peer = peer, n = n, threads = th,
                                          name = paste(peer, switch(peer, hetGP = "mleHomGP",
                                                                    DiceKriging = "km", laGP = "mleGPsep")))
    }
  }
  if (predict_n > 0) {
    cases[[length(cases) + 1L]] <- list(kind = "tpx_predict", name = "TPX jackknife predict",
                                        n = predict_n, m = predict_m, threads = th)
    for (peer in intersect(peers, c("hetGP", "DiceKriging"))) {
      cases[[length(cases) + 1L]] <- list(kind = "peer_predict", peer = peer,
                                          name = paste(peer, "predict"),
                                          n = predict_n, m = predict_m, threads = th)
    }
  }
}

num <- function(x, digits) if (length(x) != 1L || is.na(x)) NA else formatC(x, format = "f", digits = digits)
rows <- list()
infos <- list()
notes <- character()
for (cs in cases) {
  k <- thread_count(cs$threads)
  r <- run_case(file.path("bench", "run.R"), cs,
                env = c(thread_env(k), paste0("R_LIBS=", child_libs)))
  if (!is.null(r$error)) {
    notes <- c(notes, sprintf("%s, n = %d, %d thread(s) failed: %s", cs$name, cs$n, k, r$error))
    r <- list()
  }
  if (!is.null(r$info)) infos[[length(infos) + 1L]] <- r$info
  if (!is.null(r$threads_used) && r$threads_used != "n/a") notes <- union(notes, paste("thread control:", r$threads_used))
  if (isTRUE(is.finite(r$fit_seconds))) {
    notes <- c(notes, sprintf("the prediction case fitted its n = %d model itself in %.1f s (not cached from a fit case)",
                              cs$n, r$fit_seconds))
  }
  row <- data.frame(
    case = cs$name, n = cs$n, m = if (is.null(cs$m)) NA else cs$m, threads = k,
    seconds = num(r$seconds, 2), `cpu s` = num(r$cpu, 2),
    evaluations = if (is.null(r$evaluations) || is.na(r$evaluations)) NA else r$evaluations,
    `floor per eval (ms)` = num(1000 * r$eval_floor, 1),
    `floor (s)` = num(r$floor, 2),
    `ratio to floor` = num(r$seconds / r$floor, 2),
    `cpu ratio to floor` = num(r$cpu / r$floor_cpu, 2),
    `held-out RMSE` = num(r$rmse, 3),
    `peak (MiB)` = num(r$peak, 0), `before (MiB)` = num(r$before, 0),
    check.names = FALSE, stringsAsFactors = FALSE)
  rows[[length(rows) + 1L]] <- row
  message(sprintf("[bench] %-24s n = %4d threads = %d  %s s", cs$name, cs$n, k, row$seconds))
}
table <- do.call(rbind, rows)

# TPX against the fastest peer, case by case.
ratio_rows <- list()
for (k in unique(table$threads)) for (n in unique(table$n)) {
  sub <- table[table$threads == k & table$n == n, ]
  secs <- stats::setNames(as.numeric(sub$seconds), sub$case)
  cpu <- stats::setNames(as.numeric(sub[["cpu s"]]), sub$case)
  pf <- secs[grepl("mleHomGP|km$|mleGPsep", names(secs))]
  for (tp in names(secs)[grepl("^TPX fit", names(secs))]) if (length(pf) && any(is.finite(pf))) {
    fastest <- names(which.min(pf))
    ratio_rows[[length(ratio_rows) + 1L]] <- data.frame(
      comparison = sprintf("%s / fastest peer fit (%s)", tp, fastest), n = n, threads = k,
      ratio = num(secs[[tp]] / min(pf, na.rm = TRUE), 2),
      `cpu ratio` = num(cpu[[tp]] / cpu[[fastest]], 2), check.names = FALSE)
  }
  tj <- secs[names(secs) == "TPX jackknife predict"]
  for (peer in c("hetGP predict", "DiceKriging predict")) if (length(tj) && peer %in% names(secs)) {
    ratio_rows[[length(ratio_rows) + 1L]] <- data.frame(
      comparison = sprintf("TPX jackknife / %s", peer), n = n, threads = k,
      ratio = num(tj / secs[[peer]], 2),
      `cpu ratio` = num(cpu[["TPX jackknife predict"]] / cpu[[peer]], 2), check.names = FALSE)
  }
}
if (length(unique(table$threads)) > 1) for (cn in unique(table$case)) for (n in unique(table$n)) {
  sub <- table[table$case == cn & table$n == n, ]
  if (nrow(sub) == 2 && all(!is.na(sub$seconds))) {
    s <- as.numeric(sub$seconds[order(sub$threads)])
    ratio_rows[[length(ratio_rows) + 1L]] <- data.frame(
      comparison = sprintf("%s: %d threads / 1 thread", cn, max(sub$threads)), n = n,
      threads = max(sub$threads), ratio = num(s[2] / s[1], 2), `cpu ratio` = NA,
      check.names = FALSE)
  }
}
ratios <- do.call(rbind, ratio_rows)

info <- if (length(infos)) infos[[1]] else linalg_info()
linalg <- unique(vapply(infos, `[[`, "", "linalg"))
label <- Sys.getenv("TPX_BENCH_LABEL", blas_label(info$BLAS))
header <- c(
  sprintf("# TPX benchmark, %s BLAS, %s", label, format(Sys.time(), "%Y-%m-%d %H:%M")),
  "",
  sprintf("- %s; %d cores", info$R, info$cores),
  sprintf("- BLAS: %s", info$BLAS),
  sprintf("- LAPACK: %s", info$LAPACK),
  sprintf("- TPX linear-algebra path: %s", if (length(linalg)) paste(linalg, collapse = ", ") else "n/a"),
  sprintf("- data: borehole, p = 8, noise sd 2, held-out RMSE on %d noise-free rows", 1000L),
  if (Sys.getenv("TPX_BENCH_COUNT_BUILD") == "1") "- TPX timed from the evaluation-counting build",
  "")
lines <- c(header, markdown_table(table), "",
           if (!is.null(ratios)) c(markdown_table(ratios), ""),
           if (length(notes)) c(paste("-", notes), ""))
cat(lines, sep = "\n")

dir.create(file.path("bench", "results"), showWarnings = FALSE)
stem <- file.path("bench", "results", sprintf("bench-%s-%s", label, format(Sys.time(), "%Y%m%d-%H%M%S")))
writeLines(lines, paste0(stem, ".md"))
utils::write.csv(cbind(table, blas = label), paste0(stem, ".csv"), row.names = FALSE)
message("[bench] written ", stem, ".md and .csv")
