#' Where TPX runs: linear algebra, instruction set and threads
#'
#' Reports what decides the speed of a fit on this machine: the
#' linear-algebra path (option `tpx.linalg`), the BLAS that R links, the
#' build of the dense kernels that runs (option `tpx.isa`: the package
#' compiles them for baseline x86-64, AVX2 + FMA and AVX-512 where the
#' compiler can, and picks the widest the CPU supports) and the thread count
#' (option `tpx.threads`) next to the cores available. See [TPX-package] for
#' the options.
#'
#' @return An object of class `"tpx_sitrep"`: a list with `linalg`, `blas`,
#'   `blas_optimised`, `isa` (the kernels in use), `usable_isas`, `threads`
#'   and `cores`; printed as a short report.
#' @examples
#' tpx_sitrep()
#' @export
tpx_sitrep <- function() {
  kernels <- tpx_kernels_cpp()
  blas <- tpx_blas_library()
  structure(list(
    linalg = getOption("tpx.linalg", "eigen"),
    blas = blas,
    blas_optimised = tpx_blas_is_optimised(blas),
    isa = kernels$active,
    usable_isas = kernels$usable,
    threads = as.integer(getOption("tpx.threads", 1L)),
    cores = as.integer(parallelly::availableCores())
  ), class = "tpx_sitrep")
}

#' @export
print.tpx_sitrep <- function(x, ...) {
  blas <- if (nzchar(x$blas)) basename(x$blas) else "unknown"
  cat("TPX on this machine\n")
  cat(sprintf("Linear algebra: %s path (BLAS: %s, %s)\n", x$linalg, blas,
              if (x$blas_optimised) "optimised" else "reference"))
  cat(sprintf("Dense kernels:  %s (usable here: %s)\n", x$isa,
              paste(x$usable_isas, collapse = ", ")))
  cat(sprintf("Threads:        %d of %d cores available\n", x$threads, x$cores))
  invisible(x)
}

# The line print() shows for a fit: what ran it.
linalg_line <- function(linalg) {
  if (!is.list(linalg) || is.null(linalg$path)) return(character(0))
  sprintf("Linear algebra: %s path, %s kernels, %d thread%s", linalg$path, linalg$isa,
          as.integer(linalg$threads), if (identical(as.integer(linalg$threads), 1L)) "" else "s")
}

# What a fit records about where it ran (the options it read).
linalg_record <- function() {
  list(path = getOption("tpx.linalg", "eigen"), isa = tpx_kernels_cpp()$active,
       threads = as.integer(getOption("tpx.threads", 1L)))
}
