#' Parameters of `tpx_reg()` for dials
#'
#' Parameter objects for tuning [tpx_reg()] with the tune and dials
#' packages: `tpx_nugget()` for a fixed nugget (on a log10 scale) and
#' `tpx_q()` for the kernel shape.
#'
#' The default ranges come from held-out RMSE on small data sets (the
#' package's `bench/dials-ranges.R`: the borehole function with noise, the
#' noise-free OTL circuit and piston functions at 150 training rows, and
#' `mtcars`; results in `bench/results/dials-ranges.md`). A nugget of 1 was
#' the worst value tried on the three functions (2 to 29 times the RMSE of
#' the fit that searches its nugget), while the noise-free OTL circuit did
#' best at 1e-8; from 1e-8 to 0.1 the range holds the best value of every
#' set but `mtcars`, whose RMSE at 0.1 is within 8% of its best. Values of q
#' below 2 cost up to 53% in RMSE on the noise-free functions, and values
#' from 8 to 20 were among the best on three of the four sets; `tpx()`'s
#' default, p/2, lies in between. Widen the ranges with `range` where the
#' data call for it.
#'
#' @param range Two numbers: the lower and upper end (on the scale of
#'   `trans` for `tpx_nugget()`).
#' @param trans A transformation from package scales, or `NULL`.
#' @return A dials parameter object.
#' @seealso [tpx_reg()]
#' @examplesIf requireNamespace("dials", quietly = TRUE)
#' tpx_nugget()
#' dials::grid_regular(tpx_nugget(), tpx_q(), levels = 3)
#' @export
tpx_nugget <- function(range = c(-8, -1), trans = scales::transform_log10()) {
  dials::new_quant_param(type = "double", range = range, inclusive = c(TRUE, TRUE),
                         trans = trans, label = c(nugget = "Nugget"), finalize = NULL)
}

#' @rdname tpx_nugget
#' @export
tpx_q <- function(range = c(2, 20), trans = NULL) {
  dials::new_quant_param(type = "double", range = range, inclusive = c(TRUE, TRUE),
                         trans = trans, label = c(q = "Kernel shape"), finalize = NULL)
}
