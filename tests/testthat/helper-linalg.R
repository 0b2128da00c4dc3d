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
