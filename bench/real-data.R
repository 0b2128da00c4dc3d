# The real data sets of the real-data benches (bench/real.R,
# bench/real-order.R, bench/adaptive-local.R) and their splits, from CRAN
# packages (ggplot2, nycflights13), with the peers' library in front.
source(file.path("bench", "helpers.R"))
peers <- file.path("bench", ".Rlib-peers")
if (dir.exists(peers)) .libPaths(c(normalizePath(peers), .libPaths()))

real_sets <- list(
  diamonds = function() {
    d <- as.data.frame(ggplot2::diamonds)
    d$lp <- log(d$price)
    d$price <- NULL
    list(data = d, formula = lp ~ ., response = "lp")
  },
  flights = function() {
    f <- as.data.frame(nycflights13::flights)
    cols <- c("arr_delay", "month", "day", "sched_dep_time", "dep_delay", "sched_arr_time",
              "distance", "carrier", "origin")
    f <- f[stats::complete.cases(f[cols]), cols]
    f$carrier <- factor(f$carrier)
    f$origin <- factor(f$origin)
    set.seed(20131)
    f <- f[sort(sample(nrow(f), 50000L)), ]
    rownames(f) <- NULL
    list(data = f, formula = arr_delay ~ ., response = "arr_delay")
  }
)

# Split 0 of diamonds: its rows with impossible inputs (a dimension of 0 mm,
# or y or z above 20 mm) are the test rows, the others the training rows.
impossible_rows <- function(d) which(d$x == 0 | d$y == 0 | d$z == 0 | d$y > 20 | d$z > 20)

split_rows <- function(n, split, data = NULL) {
  if (split == 0L) {
    test <- impossible_rows(data)
    return(list(train = setdiff(seq_len(n), test), test = test))
  }
  set.seed(1000L + split)
  test <- sort(sample(n, round(0.1 * n)))
  list(train = setdiff(seq_len(n), test), test = test)
}

cpu_of <- function(expr) {
  t0 <- proc.time()
  value <- force(expr)
  t <- proc.time() - t0
  list(value = value, cpu = t[["user.self"]] + t[["sys.self"]] + t[["user.child"]] +
         t[["sys.child"]], elapsed = t[["elapsed"]])
}

# The training and test rows of one split of a set, the test responses,
# the formula and the response's name.
real_case <- function(set, split) {
  s <- real_sets[[set]]()
  sp <- split_rows(nrow(s$data), split, s$data)
  test <- s$data[sp$test, ]
  list(train = s$data[sp$train, ], test = test, truth = test[[s$response]], formula = s$formula,
       response = s$response, data = s$data)
}

# ranger's default forest with quantile intervals (5% and 95%), fitted and
# predicted under cpu_of(): list(fitted, predicted), each with its CPU
# seconds; predicted$value holds `mean` and the quantile matrix `q`.
ranger_quantiles <- function(train, test, formula, threads) {
  fitted <- cpu_of(ranger::ranger(formula, data = train, quantreg = TRUE,
                                  num.threads = threads))
  rf <- fitted$value
  predicted <- cpu_of({
    mean <- predict(rf, test, num.threads = threads)$predictions
    q <- predict(rf, test, type = "quantiles", quantiles = c(0.05, 0.95),
                 num.threads = threads)$predictions
    list(mean = mean, q = q)
  })
  list(fitted = fitted, predicted = predicted)
}
