#' TPX kernel regression as a parsnip model
#'
#' `tpx_reg()` declares a TPX model for the tidymodels packages: mode
#' `"regression"`, engine `"tpx"`. It is registered with parsnip when
#' parsnip is loaded (parsnip is suggested, not required). Fit it with
#' [parsnip::fit()] or inside a workflow, tune its main arguments with
#' [tune::tune()] as for any parsnip model, and change them with [update()].
#'
#' The main arguments are those of [tpx()] that change the predicted mean,
#' which is what tuning by RMSE measures; their parameter objects for dials
#' are [tpx_nugget()] and [tpx_q()]. Other arguments of [tpx()] (`noise`,
#' `theta`, `calibrate`, `control`, ...) go to [parsnip::set_engine()]:
#' `calibrate` changes the intervals only, so tuning it would double the cost
#' of a grid for the same RMSE, and `calibrate = FALSE` makes every fit of a
#' grid cheaper (the finalised model can fit with it again). The engine
#' argument `interval` is the interval type of `type = "pred_int"`
#' predictions (default `"prediction"`; see [predict.tpx()]; its name is
#' matched exactly).
#'
#' A fit from a workflow keeps the outcome's own name (parsnip hands it over
#' as `..y`), so its call and [print.tpx()] show that name.
#'
#' Predictions: `type = "numeric"` gives `.pred`; `type = "pred_int"` (with
#' `level`, default 0.95) gives `.pred_lower` and `.pred_upper`, and with
#' `std_error = TRUE` also `.std_error`, the `se.fit` of [predict.tpx()];
#' `type = "raw"` returns what [predict.tpx()] returns, with the arguments
#' given in `opts`.
#'
#' @param mode Only `"regression"`.
#' @param engine Only `"tpx"`.
#' @param nugget A fixed nugget (`NULL`, the default, lets the fit search it).
#' @param q The kernel shape (`NULL`: the default of [tpx()]).
#' @return A parsnip model of class `"tpx_reg"`.
#' @seealso [tpx()], [predict.tpx()], [tpx_nugget()]
#' @examplesIf requireNamespace("parsnip", quietly = TRUE)
#' model <- parsnip::set_engine(tpx_reg(nugget = 0.01), "tpx", interval = "band",
#'                               calibrate = FALSE)
#' model
#' fit <- parsnip::fit(model, mpg ~ wt + hp, data = mtcars[1:24, ])
#' predict(fit, mtcars[25:32, ], type = "pred_int", level = 0.9, std_error = TRUE)
#' @export
tpx_reg <- function(mode = "regression", engine = "tpx", nugget = NULL, q = NULL, ...) {
  check_dots(environment(), "tpx_reg")
  if (!requireNamespace("parsnip", quietly = TRUE)) {
    stop("tpx_reg() needs the package 'parsnip'", call. = FALSE)
  }
  if (!identical(mode, "regression")) {
    stop("tpx_reg() supports only mode = \"regression\"", call. = FALSE)
  }
  register_tpx_reg()
  args <- list(nugget = rlang::enquo(nugget), q = rlang::enquo(q))
  parsnip::new_model_spec("tpx_reg", args = args, eng_args = NULL, mode = mode,
                          method = NULL, engine = engine)
}

#' Fit and prediction functions of the parsnip engine
#'
#' Called by parsnip; not meant to be called directly (use [tpx()] and
#' [predict.tpx()]).
#'
#' @param formula,data,... As for [tpx()].
#' @param interval The interval type of `type = "pred_int"` predictions.
#' @return A fit from [tpx()].
#' @keywords internal
#' @export
tpx_reg_fit <- function(formula, data, interval = "prediction", ...) {
  check_engine_args(names(list(...)))
  if (identical(interval, "none")) {
    stop("the engine argument 'interval' must name an interval type, not \"none\"",
         call. = FALSE)
  }
  interval <- rlang::arg_match(interval, setdiff(interval_names, "none"))
  # parsnip names the outcome "..y" when it turns x and y (as from a
  # workflow) into a formula; the environment it evaluates this call in
  # holds the outcome's own name (y_var), or y itself
  if (identical(formula[[2L]], as.name("..y"))) {
    outcome <- get0("y_var", envir = parent.frame())
    if (!is.character(outcome)) {
      y <- get0("y", envir = parent.frame())
      outcome <- if (is.data.frame(y) && ncol(y) == 1L) names(y)
    }
    if (length(outcome) == 1L && !is.na(outcome) && nzchar(outcome) &&
        !outcome %in% names(data)) {
      names(data)[names(data) == "..y"] <- outcome
      formula[[2L]] <- as.name(outcome)
    }
  }
  fit <- tpx.formula(formula, data = data, ...)
  # the call the user's model amounts to, rather than this wrapper's
  fit$call <- as.call(c(quote(tpx), list(formula = formula, data = quote(data)),
                        list(...)))
  fit$parsnip_interval <- interval
  # the engine's interval type is the fit's too
  seal_fit(fit)
}

# set_engine()'s arguments reach the fit unchecked: a misspelt one is named
# there, with the argument of tpx() (or the engine's `interval`) it may mean.
check_engine_args <- function(nms) {
  known <- c("interval", argument_names("tpx"))
  unknown <- setdiff(nms, known)
  if (!length(unknown)) return(invisible())
  stop(sub("^unknown argument\\(s\\) to tpx\\(\\)", "unknown engine argument(s) to set_engine()",
           dots_message(unknown, "tpx", "interval")), call. = FALSE)
}

# Declares the model to parsnip once per session; parsnip keeps models in
# its own registry, so a second declaration is skipped.
register_tpx_reg <- function() {
  if ("tpx_reg" %in% parsnip::get_model_env()$models) return(invisible(FALSE))
  parsnip::set_new_model("tpx_reg")
  parsnip::set_model_mode("tpx_reg", "regression")
  parsnip::set_model_engine("tpx_reg", mode = "regression", eng = "tpx")
  parsnip::set_dependency("tpx_reg", eng = "tpx", pkg = "TPX", mode = "regression")
  for (arg in c("nugget", "q")) {
    parsnip::set_model_arg(model = "tpx_reg", eng = "tpx", parsnip = arg, original = arg,
                           func = list(pkg = "TPX", fun = paste0("tpx_", arg)),
                           has_submodel = FALSE)
  }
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
    value = list(pre = NULL, post = plain_numeric, func = c(fun = "predict"),
                 args = list(object = quote(object$fit), newdata = quote(new_data)))
  )
  # `level` and `std_error` are the arguments of parsnip's predict()
  parsnip::set_pred(
    model = "tpx_reg", eng = "tpx", mode = "regression", type = "pred_int",
    value = list(pre = NULL, post = pred_int_columns, func = c(fun = "predict"),
                 args = list(object = quote(object$fit), newdata = quote(new_data),
                             interval = quote(object$fit$parsnip_interval),
                             level = quote(level), se.fit = quote(std_error)))
  )
  parsnip::set_pred(
    model = "tpx_reg", eng = "tpx", mode = "regression", type = "raw",
    value = list(pre = NULL, post = NULL, func = c(fun = "predict"),
                 args = list(object = quote(object$fit), newdata = quote(new_data)))
  )
  invisible(TRUE)
}

# parsnip names a numeric prediction .pred only when it is a plain vector:
# the bounds' attribute would make it .pred_res.
plain_numeric <- function(results, object) as.numeric(results)

pred_int_columns <- function(results, object) {
  se <- if (is.list(results) && !is.matrix(results)) results$se.fit
  if (!is.null(se)) results <- results$fit
  out <- tibble::tibble(.pred_lower = unname(results[, "lwr"]),
                        .pred_upper = unname(results[, "upr"]))
  if (!is.null(se)) out$.std_error <- unname(se)
  out
}

#' @rdname tpx_reg
#' @param object A `tpx_reg` model.
#' @param parameters A one-row data frame or list of new main arguments, as
#'   from a tuning grid.
#' @param fresh `TRUE` to replace all arguments rather than update them.
#' @param ... For `tpx_reg()`, nothing: a misspelt argument is an error that
#'   names the one meant (so is a misspelt engine argument of
#'   `parsnip::set_engine()`, when the model is fitted). For `update()`,
#'   engine arguments to update.
#' @export
update.tpx_reg <- function(object, parameters = NULL, nugget = NULL, q = NULL,
                           fresh = FALSE, ...) {
  args <- list(nugget = rlang::enquo(nugget), q = rlang::enquo(q))
  parsnip::update_spec(object = object, parameters = parameters, args_enquo_list = args,
                       fresh = fresh, cls = "tpx_reg", ...)
}
