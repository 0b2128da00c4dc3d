#' @rdname tpx_reg
#' @param object A `tpx_reg` model.
#' @param parameters A one-row data frame or list of new main arguments, as
#'   from a tuning grid.
#' @param fresh `TRUE` to replace all arguments rather than update them.
#' @param ... Engine arguments to update.
#' @export
update.tpx_reg <- function(object, parameters = NULL, nugget = NULL, q = NULL,
                           fresh = FALSE, ...) {
  args <- list(nugget = rlang::enquo(nugget), q = rlang::enquo(q))
  parsnip::update_spec(object = object, parameters = parameters, args_enquo_list = args,
                       fresh = fresh, cls = "tpx_reg", ...)
}
