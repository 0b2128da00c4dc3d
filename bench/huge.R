# Many rows: TPX's local model beside its exact model (where it fits), the
# per-point neighbourhood design the local model was measured against, GpGp
# (Vecchia GP, fit_model with matern25_scaledim) and laGP's aGP (local
# approximate GP), each case in a process of its own so that its peak memory
# is its own. Borehole (p = 8, noise sd 2) or the noise-free piston function
# (p = 7), inputs uniform on their ranges; held-out rows are scored against
# the noise-free function (RMSE) and against noisy responses (coverage and
# width of the 90% interval). Fit and prediction wall and CPU seconds and the
# peak resident memory (VmHWM). One thread unless TPX_THREADS says otherwise;
# TPX_HUGE_TEST held-out rows (10,000). Rows are added to
# bench/results/huge.md as they are measured. Not part of CI.
#
# Usage (from the package root; TPX installed in R_LIBS, the peers by
# bench/install-peers.R):
#   Rscript --vanilla bench/huge.R case
# where a case is "method:n[:data]": method one of local, local-M (blocks of
# M rows), future-W (the local model's blocks over a multisession plan of W
# workers, one thread each, and W threads for the searches), exact, nn-K
# (each point's own K nearest rows), gpgp, lagp; data borehole (default) or
# piston. `make bench-huge` runs the standard cases.
source(file.path("bench", "helpers.R"))
source(file.path("bench", "functions.R"))
peers <- Sys.getenv("TPX_PEERS_LIB", file.path("bench", ".Rlib-peers"))
if (dir.exists(peers)) .libPaths(c(normalizePath(peers), .libPaths()))
suppressPackageStartupMessages(library(TPX))
threads <- env_ints("TPX_THREADS", 1L)
options(tpx.threads = threads)
m_test <- env_ints("TPX_HUGE_TEST", 10000L)
case <- commandArgs(trailingOnly = TRUE)[1]
parts <- strsplit(case, ":", fixed = TRUE)[[1]]
method <- parts[1]
n <- as.integer(parts[2])
set_name <- if (length(parts) > 2) parts[3] else "borehole"
ds <- bench_datasets[[set_name]]
noise_sd <- if (set_name == "borehole") 2 else 0

# the same data for every method: one seed per size and data set
set.seed(n + nchar(set_name))
p <- nrow(ds$ranges)
U <- matrix(stats::runif((n + m_test) * p), n + m_test, p)
train <- seq_len(n)
truth <- ds$f(U)
yall <- truth + noise_sd * stats::rnorm(n + m_test)
X <- to_range(U, ds$ranges)
colnames(X) <- rownames(ds$ranges)
y <- yall[train]
test_truth <- truth[-train]
observed <- yall[-train]
level <- 0.9

# Each method: fit(), then predict() giving mean, lower, upper.
tpx_method <- function(control) {
  list(fit = function() tpx(X[train, ], y, noise = TRUE, control = control),
       predict = function(fit) {
         pr <- predict(fit, X[-train, ], interval = "prediction", level = level,
                       parallel = isTRUE(control$parallel))
         list(mean = pr[, "fit"], lower = pr[, "lwr"], upper = pr[, "upr"])
       })
}

# Each point's own K nearest training rows, one exact system per point: the
# training rows' scores from their neighbourhoods without them, the same
# conformal band as the local model. Hyperparameters from the same
# subsample search.
nn_method <- function(k) {
  list(fit = function() {
    rows <- TPX:::subsample_rows(X[train, ], y, 1000L)
    tuned <- tpx(X[rows, ], y[rows], calibrate = FALSE)
    Xs <- TPX:::apply_scaling(X[train, ], tuned$scaling)
    w <- as.numeric(tuned$w)
    nb <- TPX:::tpx_local_knn_cpp(Xs, w, Xs, k, TRUE)
    res <- TPX:::tpx_local_blocks_cpp(Xs, y, w, tuned$theta, tuned$nugget, tuned$q,
                                      lapply(seq_len(n), function(i) sort(nb[i, ])),
                                      as.list(seq_len(n)), NULL, 1L, threads, NULL)
    mu <- unlist(res$mu)
    list(tuned = tuned, Xs = Xs, scores = abs(y - mu) / unlist(res$sd), search = tuned$search)
  }, predict = function(fit) {
    t <- fit$tuned
    P <- TPX:::apply_scaling(X[-train, ], t$scaling)
    nb <- TPX:::tpx_local_knn_cpp(fit$Xs, as.numeric(t$w), P, k, FALSE)
    res <- TPX:::tpx_local_blocks_cpp(fit$Xs, y, as.numeric(t$w), t$theta, t$nugget, t$q,
                                      lapply(seq_len(nrow(P)), function(i) sort(nb[i, ])),
                                      lapply(seq_len(nrow(P)), identity), P, 1L, threads, NULL)
    mu <- unlist(res$mu)
    h <- TPX:::band_multiplier(fit$scores, level) * unlist(res$sd)
    list(mean = mu, lower = mu - h, upper = mu + h)
  })
}

# GpGp on the unit cube; intervals from the predictive variance of a new
# response: conditional simulations of the latent field plus the nugget.
gpgp_method <- function() {
  list(fit = function() GpGp::fit_model(y, U[train, ], covfun_name = "matern25_scaledim",
                                        silent = TRUE),
       predict = function(fit) {
         Xp <- matrix(1, m_test, 1)
         mean <- GpGp::predictions(fit, U[-train, ], Xp)
         sims <- GpGp::cond_sim(fit, U[-train, ], Xp, nsims = 30)
         sd <- sqrt(apply(sims, 1, stats::var))
         h <- stats::qnorm(1 - (1 - level) / 2) * sd
         list(mean = mean, lower = mean - h, upper = mean + h)
       })
}

# laGP's aGP on the unit cube with its defaults (50 neighbours by ALC),
# lengthscale and nugget estimated per point from darg() and garg(). Its
# cost is per predicted point, so TPX_HUGE_LAGP_ROWS may limit it to the
# first rows of the held-out set (the row then says how many).
lagp_method <- function() {
  k <- min(m_test, env_ints("TPX_HUGE_LAGP_ROWS", m_test))
  list(fit = function() NULL, predict = function(fit) {
    d <- laGP::darg(NULL, U[train, ])
    g <- laGP::garg(list(mle = TRUE), y)
    a <- laGP::aGP(U[train, ], y, U[-train, , drop = FALSE][seq_len(k), , drop = FALSE],
                   d = d, g = g, verb = 0, omp.threads = threads)
    # a local GP's predictive is Student-t on its neighbourhood's 50 rows
    h <- stats::qt(1 - (1 - level) / 2, 50) * sqrt(a$var)
    list(mean = a$mean, lower = a$mean - h, upper = a$mean + h, rows = seq_len(k))
  })
}

# "designs": one search, then the local model's blocks of several sizes and
# the per-point neighbourhoods of several sizes at its hyperparameters; the
# fit seconds are those of the blocks or neighbourhoods alone. Blocks of
# TPX_HUGE_BLOCKS rows (200, 400, 800), TPX_HUGE_NEIGHBOURS neighbours (50, 100).
if (method == "designs") {
  tuned <- tpx(X[train, ], y, control = tpx_control(model = "local"))
  Xs <- tuned$X_train
  P <- TPX:::apply_scaling(X[-train, ], tuned$scaling)
  w <- as.numeric(tuned$w)
  hyper <- list(w = w, theta = tuned$theta, nugget = tuned$nugget, q = tuned$q)
  band <- function(mu, sd, scores) {
    h <- TPX:::band_multiplier(scores, level) * sd
    list(mean = mu, lower = mu - h, upper = mu + h)
  }
  blocks <- function(size) {
    fit <- function() {
      layout <- TPX:::tpx_local_layout_cpp(Xs, w, as.integer(ceiling(size / 4)), as.integer(size))
      b <- TPX:::local_blocks(layout, Xs, y, hyper, 3L)
      list(layout = layout, scores = abs(y - b$mean) / b$sd)
    }
    predict <- function(f) {
      b <- TPX:::local_blocks(f$layout, Xs, y, hyper, 3L, points = P)
      band(b$mean, b$sd, f$scores)
    }
    list(fit = fit, predict = predict)
  }
  neighbours <- function(k) {
    solve_at <- function(points, training) {
      nb <- TPX:::tpx_local_knn_cpp(Xs, w, if (training) Xs else points, k, training)
      TPX:::tpx_local_blocks_cpp(Xs, y, w, hyper$theta, hyper$nugget, hyper$q,
                                 lapply(seq_len(nrow(nb)), function(i) sort(nb[i, ])),
                                 as.list(seq_len(nrow(nb))), if (training) NULL else points,
                                 1L, threads, NULL)
    }
    list(fit = function() {
      r <- solve_at(NULL, TRUE)
      list(scores = abs(y - unlist(r$mu)) / unlist(r$sd))
    }, predict = function(f) {
      r <- solve_at(P, FALSE)
      band(unlist(r$mu), unlist(r$sd), f$scores)
    })
  }
  # sizes from TPX_HUGE_BLOCKS and TPX_HUGE_NEIGHBOURS (0: none)
  sizes <- setdiff(env_ints("TPX_HUGE_BLOCKS", c(200L, 400L, 800L)), 0L)
  ks <- setdiff(env_ints("TPX_HUGE_NEIGHBOURS", c(50L, 100L)), 0L)
  designs <- c(stats::setNames(lapply(sizes, blocks), sprintf("blocks-%d", sizes)),
               stats::setNames(lapply(ks, neighbours), sprintf("nn-%d", ks)))
}

m <- if (method == "designs") NULL else switch(sub("-.*", "", method),
            local = tpx_method(tpx_control(model = "local",
                                           block_size = if (grepl("-", method))
                                             as.integer(sub(".*-", "", method)))),
            exact = tpx_method(tpx_control(model = "exact")),
            future = {
              workers <- as.integer(sub(".*-", "", method))
              threads <- workers
              options(tpx.threads = threads)
              future::plan(future::multisession, workers = workers)
              tpx_method(tpx_control(model = "local", parallel = TRUE))
            },
            nn = nn_method(as.integer(sub(".*-", "", method))),
            gpgp = gpgp_method(),
            lagp = lagp_method(),
            stop("unknown method ", method))

measure <- function(m, method, search_s = NULL) {
  gc()
  reset_peak()
  t_fit <- clock(fit <- m$fit())
  t_pred <- clock(pr <- m$predict(fit))
  peak <- proc_mib("VmHWM") / 1024
  # a method that predicted some of the held-out rows only
  scored <- if (is.null(pr$rows)) seq_len(m_test) else pr$rows
  test_truth <- test_truth[scored]
  observed <- observed[scored]
  info <- linalg_info()
  # of the fit's seconds, those of the hyperparameter search (wall)
  if (is.null(search_s)) {
    search_s <- if (is.list(fit) && is.list(fit[["search", exact = TRUE]])) fit$search$elapsed else NA
  }
  row <- data.frame(
    data = set_name, n = n, `held out` = length(scored), method = method, threads = threads,
    `fit s` = round(t_fit[["elapsed"]], 1), `fit cpu s` = round(t_fit[["cpu"]], 1),
    `search s` = round(search_s, 1),
    `predict s` = round(t_pred[["elapsed"]], 1), `predict cpu s` = round(t_pred[["cpu"]], 1),
    `held-out RMSE` = signif(rmse(pr$mean, test_truth), 4),
    `90% coverage` = round(mean(observed >= pr$lower & observed <= pr$upper), 3),
    `mean width` = signif(mean(pr$upper - pr$lower), 4),
    `peak GiB` = round(peak, 2), check.names = FALSE)
  message(sprintf("[huge] %s %s: fit %.1f s, predict %.1f s", case, method, t_fit[["elapsed"]],
                  t_pred[["elapsed"]]))
  dir.create(file.path("bench", "results"), showWarnings = FALSE)
  csv_file <- file.path("bench", "results", "huge.csv")
  rows <- if (file.exists(csv_file)) utils::read.csv(csv_file, check.names = FALSE) else NULL
  rows <- rbind(rows, row)
  utils::write.csv(rows, csv_file, row.names = FALSE)
  writeLines(c(sprintf("# Many rows, %s BLAS, %s path, %s",
                       blas_label(info$BLAS), info$linalg,
                       format(Sys.time(), "%Y-%m-%d %H:%M")),
               "(wall seconds on a machine shared with other work; CPU seconds are steadier)", "",
               markdown_table(rows)),
             file.path("bench", "results", "huge.md"))
  print(row)
}

if (method == "designs") {
  for (k in names(designs)) measure(designs[[k]], k, search_s = tuned$search$elapsed)
} else {
  measure(m, method)
}
