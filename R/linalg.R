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

# The cores this process may use as parallelly counts them (affinity,
# cgroups, 1 in the workers of a future plan, at most 2 under R CMD check's
# _R_CHECK_LIMIT_CORES_), never more than OMP_THREAD_LIMIT or OMP_NUM_THREADS.
# The inputs are arguments so that the rule can be checked without a child
# process.
tpx_default_threads <- function(cores = parallelly::availableCores(),
                                env = Sys.getenv(c("OMP_THREAD_LIMIT", "OMP_NUM_THREADS"))) {
  n <- suppressWarnings(as.integer(cores[1L]))
  if (is.na(n) || n < 1L) n <- 1L
  for (var in c("OMP_THREAD_LIMIT", "OMP_NUM_THREADS")) {
    limit <- suppressWarnings(as.integer(env[[var]]))
    if (length(limit) == 1L && !is.na(limit) && limit >= 1L) n <- min(n, limit)
  }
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
