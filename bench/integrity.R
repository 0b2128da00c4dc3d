# The cost of the fit's integrity check (R/integrity.R) at n rows: the
# digests of a local fit's elements, on elements of a local fit's shapes and
# sizes (8 inputs, blocks of 1,600 rows over cores of 400, so each row in
# about four blocks), without fitting one. CPU and wall seconds per check,
# the median of 5, beside the time to hash X_train alone.
# Usage: R_LIBS=.Rlib Rscript --vanilla bench/integrity.R [n ...]
suppressPackageStartupMessages(library(TPX))
sizes <- as.numeric(commandArgs(trailingOnly = TRUE))
if (!length(sizes)) sizes <- c(1e4, 1e5, 1e6)
p <- 8L
cat(sprintf("BLAS: %s; threads: 1 (the digest runs on one)\n\n", extSoftVersion()[["BLAS"]]))
cat("| rows | check, wall s | check, CPU s | X_train alone, CPU s |\n|---|---|---|---|\n")
for (n in sizes) {
  set.seed(1)
  X <- matrix(rnorm(n * p), n)
  col <- function() matrix(runif(n), ncol = 1L)
  B <- ceiling(n / 400)
  members <- lapply(seq_len(B), function(b) sort(sample.int(n, min(n, 1600))))
  fit <- structure(list(
    w = rep(1 / p, p), theta = 1, nugget = 0.1, q = 4, noise = TRUE, LOO_pred = col(),
    scores = col(), X_train = X, y_train = col(), p = p, loo_sd = runif(n),
    input_names = paste0("x", seq_len(p)), scaling = list(center = rep(0, p), scale = rep(1, p)),
    local_scale = list(bandwidth = 1, base = runif(n), scores = runif(n), scale = runif(n),
                       averaged = runif(n), neighbours = 200L),
    blocks = list(members = members, centres = matrix(rnorm(B * p), B),
                  v = lapply(members, function(m) runif(length(m))),
                  d = lapply(members, function(m) runif(length(m))),
                  dealt = rep(1L, B), size = 1600L, core = 400L, blend = 3L, parts = 1L)
  ), class = c("tpx_local", "tpx"))
  time <- function(f) {
    t <- replicate(5, {
      s <- proc.time()
      f()
      d <- proc.time() - s
      c(d[["elapsed"]], d[["user.self"]] + d[["sys.self"]])
    })
    apply(t, 1, stats::median)
  }
  check <- time(function() TPX:::fit_digests(fit))
  alone <- time(function() TPX:::tpx_digest_cpp(list(X)))
  cat(sprintf("| %s | %.3f | %.3f | %.3f |\n", format(n, big.mark = ",", scientific = FALSE),
              check[1], check[2], alone[2]))
}
