# Runs code with the linear-algebra options set, restoring them afterwards.
with_linalg <- function(path, threads, code, isa = "auto") {
  old <- options(tpx.linalg = path, tpx.threads = threads, tpx.isa = isa)
  on.exit(options(old), add = TRUE)
  force(code)
}

# The builds of the dense kernels this machine can run (baseline first).
usable_isas <- function() tpx_kernels_cpp()$usable

# Every path and thread count; the Eigen path once per usable build of its
# kernels (the LAPACK path uses them only for the kernel powers).
linalg_settings <- rbind(
  expand.grid(path = "eigen", threads = 1:2, isa = usable_isas(), stringsAsFactors = FALSE),
  expand.grid(path = "lapack", threads = 1:2, isa = "auto", stringsAsFactors = FALSE)
)

# A smooth response without noise on 30 rows: with a tiny nugget, the
# interpolating fits whose kernel matrices are nearly singular.
noise_free_data <- function() {
  dat <- ref_data(30, 2)
  list(X = dat$X, y = sin(2 * dat$X[, 1]) + dat$X[, 2]^2)
}

# The Eigen path once per usable build of its kernels, and LAPACK.
accuracy_paths <- function() {
  rbind(data.frame(path = "eigen", isa = usable_isas()),
        data.frame(path = "lapack", isa = "auto"))
}
