# Linear-algebra path and thread count, chosen once when the package loads.
# The native routines read options tpx.linalg and tpx.threads at every call,
# so a later options() call applies too; options the user set before loading
# (or in .Rprofile) are left alone.

# TRUE when R runs on an optimised BLAS. The reference BLAS (R's own libRblas,
# Debian's netlib libblas, CRAN's Windows and macOS builds) factorises about
# ten times slower than Eigen, an optimised one beats Eigen, so only a library
# named as optimised selects "lapack". The full path matters: Debian's
# alternatives give OpenBLAS as .../openblas-pthread/libblas.so.3.
tpx_blas_is_optimised <- function(blas = tpx_blas_library()) {
  grepl("openblas|mkl|blis|accelerate|veclib|atlas|armpl|essl", tolower(blas))
}

tpx_blas_library <- function() {
  blas <- tryCatch(unname(extSoftVersion()["BLAS"]), error = function(e) NA_character_)
  if (is.na(blas) || !nzchar(blas)) {
    blas <- tryCatch(utils::sessionInfo()$BLAS, error = function(e) NA_character_)
  }
  if (is.null(blas) || is.na(blas)) "" else blas
}

# All the cores, but never more than OMP_THREAD_LIMIT, nor more than the 2
# that R CMD check --as-cran allows (it sets _R_CHECK_LIMIT_CORES_).
tpx_default_threads <- function() {
  n <- suppressWarnings(parallel::detectCores(logical = TRUE))
  if (is.na(n) || n < 1L) n <- 1L
  limit <- suppressWarnings(as.integer(Sys.getenv("OMP_THREAD_LIMIT", "")))
  if (!is.na(limit) && limit >= 1L) n <- min(n, limit)
  check_limit <- tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_"))
  if (nzchar(check_limit) && !identical(check_limit, "false")) n <- min(n, 2L)
  as.integer(n)
}

.tpx_linalg_defaults <- function() {
  defaults <- list(
    tpx.linalg = if (tpx_blas_is_optimised()) "lapack" else "eigen",
    tpx.threads = tpx_default_threads()
  )
  unset <- !(names(defaults) %in% names(options()))
  if (any(unset)) options(defaults[unset])
  invisible()
}
