#' Parameters of `tpx_reg()` for dials
#'
#' Parameter objects for tuning [tpx_reg()] with the tune and dials
#' packages: `tpx_nugget()` for a fixed nugget (searched on a log10 scale;
#' at most 1, the limit of fits with noise), `tpx_q()` for the kernel shape
#' and `tpx_calibrate()` for the choice of cross-fitted scores.
#'
#' @param range Two numbers: the lower and upper end (on the scale of
#'   `trans` for `tpx_nugget()`).
#' @param trans A transformation from package scales, or `NULL`.
#' @param values The values to choose from.
#' @return A dials parameter object.
#' @seealso [tpx_reg()]
#' @examplesIf requireNamespace("dials", quietly = TRUE)
#' tpx_nugget()
#' dials::grid_regular(tpx_nugget(), tpx_q(), levels = 3)
#' @export
tpx_nugget <- function(range = c(-6, 0), trans = scales::transform_log10()) {
  dials::new_quant_param(type = "double", range = range, inclusive = c(TRUE, TRUE),
                         trans = trans, label = c(nugget = "Nugget"), finalize = NULL)
}

#' @rdname tpx_nugget
#' @export
tpx_q <- function(range = c(0.5, 5), trans = NULL) {
  dials::new_quant_param(type = "double", range = range, inclusive = c(TRUE, TRUE),
                         trans = trans, label = c(q = "Kernel shape"), finalize = NULL)
}

#' @rdname tpx_nugget
#' @export
tpx_calibrate <- function(values = c(TRUE, FALSE)) {
  dials::new_qual_param(type = "logical", values = values,
                        label = c(calibrate = "Cross-fitted scores"), finalize = NULL)
}
