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

# Calls body(fit, label, nugget) for interpolating fits of `dat` (theta 5,
# nuggets 1e-7 to 1e-11) on every accuracy path, within that path.
each_noise_free_fit <- function(dat, body) {
  paths <- accuracy_paths()
  for (k in seq_len(nrow(paths))) {
    path <- paths$path[k]
    with_linalg(path, 1L, isa = paths$isa[k], {
      for (nugget in c(1e-7, 1e-9, 1e-11)) {
        fit <- fit_model(dat$X, dat$y, theta = 5, theta_fit = FALSE, noise = FALSE,
                         nugget = nugget)
        body(fit, sprintf("%s (%s), nugget %g", path, paths$isa[k], nugget), nugget)
      }
    })
  }
}
