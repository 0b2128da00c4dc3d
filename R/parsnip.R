#' TPX kernel regression as a parsnip model
#'
#' `tpx_reg()` declares a TPX model for the tidymodels packages: mode
#' `"regression"`, engine `"tpx"`. It is registered with parsnip when
#' parsnip is loaded (parsnip is suggested, not required). Fit it with
#' [parsnip::fit()] or inside a workflow; arguments of [tpx()] such as
#' `nugget` or `noise` go to [parsnip::set_engine()]. Predictions:
#' `type = "numeric"` gives `.pred`, `type = "pred_int"` (with `level`,
#' default 0.95) gives `.pred_lower` and `.pred_upper` from the
#' `"prediction"` interval of [predict.tpx()].
#'
#' @param mode Only `"regression"`.
#' @param engine Only `"tpx"`.
#' @return A parsnip model of class `"tpx_reg"`.
#' @seealso [tpx()], [predict.tpx()]
#' @examplesIf requireNamespace("parsnip", quietly = TRUE)
#' model <- parsnip::set_engine(tpx_reg(), "tpx", nugget = 0.01)
#' fit <- parsnip::fit(model, mpg ~ wt + hp, data = mtcars[1:24, ])
#' predict(fit, mtcars[25:32, ], type = "pred_int", level = 0.9)
#' @export
tpx_reg <- function(mode = "regression", engine = "tpx") {
  if (!requireNamespace("parsnip", quietly = TRUE)) {
    stop("tpx_reg() needs the package 'parsnip'", call. = FALSE)
  }
  if (!identical(mode, "regression")) {
    stop("tpx_reg() supports only mode = \"regression\"", call. = FALSE)
  }
  register_tpx_reg()
  parsnip::new_model_spec("tpx_reg", args = list(), eng_args = NULL, mode = mode,
                          method = NULL, engine = engine)
}

#' Fit function of the parsnip engine
#'
#' Called by parsnip with a formula and data; not meant to be called
#' directly (use [tpx()]).
#'
#' @param formula,data,... As for [tpx()].
#' @return A fit from [tpx()].
#' @keywords internal
#' @export
tpx_reg_fit <- function(formula, data, ...) {
  tpx.formula(formula, data = data, ...)
}

# Declares the model to parsnip once per session; parsnip keeps models in
# its own registry, so a second declaration is skipped.
register_tpx_reg <- function() {
  if ("tpx_reg" %in% parsnip::get_model_env()$models) return(invisible(FALSE))
  parsnip::set_new_model("tpx_reg")
  parsnip::set_model_mode("tpx_reg", "regression")
  parsnip::set_model_engine("tpx_reg", mode = "regression", eng = "tpx")
  parsnip::set_dependency("tpx_reg", eng = "tpx", pkg = "TPX", mode = "regression")
  parsnip::set_fit(
    model = "tpx_reg", eng = "tpx", mode = "regression",
    value = list(interface = "formula", protect = c("formula", "data"),
                 func = c(pkg = "TPX", fun = "tpx_reg_fit"), defaults = list())
  )
  # factors reach tpx() as they are: it makes one 0/1 column per level itself
  parsnip::set_encoding(
    model = "tpx_reg", eng = "tpx", mode = "regression",
    options = list(predictor_indicators = "none", compute_intercept = FALSE,
                   remove_intercept = FALSE, allow_sparse_x = FALSE)
  )
  parsnip::set_pred(
    model = "tpx_reg", eng = "tpx", mode = "regression", type = "numeric",
    value = list(pre = NULL, post = NULL, func = c(fun = "predict"),
                 args = list(object = quote(object$fit), newdata = quote(new_data)))
  )
  parsnip::set_pred(
    model = "tpx_reg", eng = "tpx", mode = "regression", type = "pred_int",
    value = list(pre = NULL, post = pred_int_columns, func = c(fun = "predict"),
                 args = list(object = quote(object$fit), newdata = quote(new_data),
                             interval = "prediction", level = quote(level)))
  )
  invisible(TRUE)
}

pred_int_columns <- function(results, object) {
  tibble::tibble(.pred_lower = unname(results[, "lwr"]),
                 .pred_upper = unname(results[, "upr"]))
}
