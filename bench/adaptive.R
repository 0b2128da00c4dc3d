# Data sets and scoring for the comparison of constant and adaptive scores,
# sourced by bench/coverage.R (mode "adaptive").

# Heteroscedastic sets with a known noise sd (ratio 1 : 5 across the domain):
# f(U) and sd(U) on the unit cube.
vignette_curve <- function(x) sin(x) + 0.3 * x
hetero_sets <- list(
  curve_1d = list(p = 1L,
                  f = function(U) vignette_curve(10 * U[, 1]),
                  sd = function(U) 0.1 + 0.04 * 10 * U[, 1]),
  wave_2d = list(p = 2L,
                 f = function(U) sin(2 * pi * U[, 1]) + cos(pi * U[, 2]),
                 sd = function(U) 0.08 * (1 + 4 * (U[, 1] + U[, 2]^2) / 2)),
  friedman_8d = list(p = 8L,
                     f = function(U) 10 * sin(pi * U[, 1] * U[, 2]) + 20 * (U[, 3] - 0.5)^2 +
                       10 * U[, 4] + 5 * U[, 5],
                     sd = function(U) 0.5 * (1 + 4 * (U[, 1] + U[, 4]) / 2))
)

hetero_split <- function(ds, n, m, seed) {
  set.seed(seed)
  U <- matrix(stats::runif((n + m) * ds$p), n + m, ds$p)
  colnames(U) <- paste0("x", seq_len(ds$p))
  sd <- ds$sd(U)
  y <- ds$f(U) + sd * stats::rnorm(n + m)
  train <- seq_len(n)
  list(x = U[train, , drop = FALSE], y = y[train], x_test = U[-train, , drop = FALSE],
       y_test = y[-train], sd_test = sd[-train])
}

# Real data: random splits of n training rows, the rest held out; the noise
# sd is unknown, so the thirds come from the fitted local scale.
real_sets <- list(
  quakes = list(data = datasets::quakes, response = "mag",
                inputs = c("lat", "long", "depth", "stations")),
  boston = list(data = MASS::Boston, response = "medv",
                inputs = setdiff(names(MASS::Boston), "medv"))
)

real_split <- function(ds, n, seed) {
  set.seed(seed)
  train <- sample.int(nrow(ds$data), n)
  X <- as.matrix(ds$data[, ds$inputs])
  y <- ds$data[[ds$response]]
  list(x = X[train, , drop = FALSE], y = y[train], x_test = X[-train, , drop = FALSE],
       y_test = y[-train], sd_test = NULL)
}

# The scorings compared: interval type and kind of scores.
scorings <- list(
  band = c("band", "constant"),
  jackknife = c("prediction", "constant"),
  adaptive = c("prediction", "adaptive"),
  adaptive_band = c("band", "adaptive")
)
# the fit's own choice among the two, where predict() offers it
if ("auto" %in% eval(formals(TPX:::predict.tpx)$scores)) scorings$auto <- c("prediction", "auto")

# Coverage, coverage by thirds of `strata` (low to high) and mean width of
# every scoring at `level`, for one fitted split.
score_split <- function(fit, sp, level, strata) {
  third <- cut(rank(strata, ties.method = "first"), 3, labels = FALSE)
  do.call(rbind, lapply(names(scorings), function(nm) {
    s <- scorings[[nm]]
    pr <- predict(fit, sp$x_test, interval = s[1], level = level, scores = s[2])
    inside <- sp$y_test >= pr[, "lwr"] & sp$y_test <= pr[, "upr"]
    inside[is.na(inside)] <- FALSE
    width <- pr[, "upr"] - pr[, "lwr"]
    data.frame(scoring = nm, coverage = mean(inside),
               low = mean(inside[third == 1]), middle = mean(inside[third == 2]),
               high = mean(inside[third == 3]), width = mean(width, na.rm = TRUE))
  }))
}

# The local scale at new points, up to a constant: the adaptive band's
# half-width over the constant band's.
local_scale_at <- function(fit, x) {
  a <- predict(fit, x, interval = "band", level = 0.5, scores = "adaptive")
  b <- predict(fit, x, interval = "band", level = 0.5)
  (a[, "upr"] - a[, "fit"]) / (b[, "upr"] - b[, "fit"])
}

# Fit with its CPU time, and the part of it spent on the local scale.
timed_fit <- function(x, y, noise = TRUE) {
  cpu <- function(st) st[["user.self"]] + st[["sys.self"]]
  t <- cpu(system.time(fit <- tpx(x, y, noise = noise)))
  t_local <- cpu(system.time(for (r in 1:5) TPX:::local_scale_of(fit))) / 5
  list(fit = fit, time = t, time_local = t_local)
}

run_adaptive <- function(n_splits, n = 200, m = 1000, level = 0.9) {
  rows <- list()
  fits <- list()
  add <- function(set, kind, split, f, res) {
    rows[[length(rows) + 1]] <<- cbind(data.frame(set = set, kind = kind, split = split), res)
    fits[[length(fits) + 1]] <<- data.frame(set = set, kind = kind, split = split,
                                            time = f$time, time_local = f$time_local,
                                            bandwidth = f$fit$local_scale$bandwidth,
                                            unit = f$fit$local_scale$unit,
                                            chosen = identical(f$fit$scores_choice$scores,
                                                               "adaptive"))
  }
  for (nm in names(hetero_sets)) for (split in seq_len(n_splits)) {
    sp <- hetero_split(hetero_sets[[nm]], n, m, 5000 + 100 * split + match(nm, names(hetero_sets)))
    f <- timed_fit(sp$x, sp$y)
    add(nm, "heteroscedastic", split, f, score_split(f$fit, sp, level, sp$sd_test))
    cat(nm, split, "\n")
  }
  for (nm in names(real_sets)) for (split in seq_len(n_splits)) {
    sp <- real_split(real_sets[[nm]], n, 7000 + 100 * split + match(nm, names(real_sets)))
    f <- timed_fit(sp$x, sp$y)
    add(nm, "heteroscedastic (real)", split, f,
        score_split(f$fit, sp, level, local_scale_at(f$fit, sp$x_test)))
    cat(nm, split, "\n")
  }
  for (nm in names(bench_datasets)) for (split in seq_len(n_splits)) {
    ds <- bench_datasets[[nm]]
    sp <- bench_split(ds, n, m, 1000 * split + match(nm, names(bench_datasets)))
    f <- timed_fit(sp$x, sp$y, noise = ds$noise)
    add(nm, "homoscedastic", split, f,
        score_split(f$fit, sp, level, local_scale_at(f$fit, sp$x_test)))
    cat(nm, split, "\n")
  }
  list(scores = do.call(rbind, rows), fits = do.call(rbind, fits), level = level, n = n)
}

adaptive_report <- function(res, n_splits) {
  s <- res$scores
  agg <- aggregate(cbind(coverage, low, middle, high, width) ~ set + kind + scoring, s, mean)
  lowest <- aggregate(coverage ~ set + scoring, s, min)
  agg$min_coverage <- lowest$coverage[match(paste(agg$set, agg$scoring),
                                            paste(lowest$set, lowest$scoring))]
  sets <- unique(s$set)
  agg <- agg[order(match(agg$set, sets), match(agg$scoring, names(scorings))), ]
  # width relative to today's default interval (constant-score jackknife)
  base <- agg[agg$scoring == "jackknife", ]
  agg$width_ratio <- agg$width / base$width[match(agg$set, base$set)]
  fmt <- function(x) formatC(x, format = "f", digits = 3)
  table <- c("| set | kind | scores | coverage | lowest split | low third | middle | high third | mean width | width / jackknife |",
             "|---|---|---|---|---|---|---|---|---|---|",
             sprintf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |", agg$set, agg$kind,
                     agg$scoring, fmt(agg$coverage), fmt(agg$min_coverage), fmt(agg$low),
                     fmt(agg$middle), fmt(agg$high), formatC(agg$width, format = "fg", digits = 3),
                     fmt(agg$width_ratio)))
  f <- res$fits
  ft <- aggregate(cbind(time, time_local) ~ set, f, mean)
  ft <- ft[order(match(ft$set, sets)), ]
  inf_share <- aggregate(bandwidth ~ set, f, function(b) mean(is.infinite(b)))
  if (is.null(f$chosen)) f$chosen <- NA
  chosen <- tapply(f$chosen, f$set, sum)
  times <- c("| set | fit CPU time (s) | of which local scale (s) | ratio with / without | infinite bandwidth chosen | auto chose adaptive |",
             "|---|---|---|---|---|---|",
             sprintf("| %s | %.2f | %.4f | %.4f | %d/%d | %s/%d |", ft$set, ft$time, ft$time_local,
                     ft$time / (ft$time - ft$time_local),
                     round(inf_share$bandwidth[match(ft$set, inf_share$set)] * n_splits),
                     n_splits, chosen[ft$set], n_splits))
  c(sprintf(paste0("Constant against adaptive scores at level %s, n = %d training rows, ",
                   "%d random splits per set (held out: 1000 rows for the functions, the rest ",
                   "of quakes and Boston). Thirds of the held-out rows by the true noise sd ",
                   "(functions) or by the fitted local scale (quakes, Boston, homoscedastic ",
                   "sets). Scores: band = constant-score band, jackknife = today's ",
                   "\"prediction\" interval, adaptive = \"prediction\" with scores = ",
                   "\"adaptive\", adaptive_band = band with adaptive scores, auto = \"prediction\" ",
                   "with the fit's choice (scores = \"auto\"). All fits ",
                   "calibrated (cross-fitted scores), one thread."),
            res$level, res$n, n_splits),
    "", table, "", "Fit time (the local scale is part of every fit):", "", times)
}
