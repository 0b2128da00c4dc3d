# Argument checks shared by the fitting and prediction functions.

# The names of the arguments in `...`, "" for unnamed ones, without
# evaluating them.
dot_names <- function(...) {
  nms <- names(substitute(list(...)))[-1L]
  if (is.null(nms)) rep("", ...length()) else nms
}

# Arguments that reach `...` unmatched are an error naming them, with the
# closest known argument as a hint; case weights and offsets get their own
# message, since the model has neither.
check_dots <- function(nms, fun, known = NULL) {
  if (!length(nms)) return(invisible())
  if ("weights" %in% nms) {
    stop("case weights are not supported: the model weighs every training row alike",
         call. = FALSE)
  }
  if ("offset" %in% nms) {
    stop("offsets are not supported: the model has no offset", call. = FALSE)
  }
  unnamed <- sum(!nzchar(nms))
  if (unnamed) {
    stop(sprintf("%s() got %d unused unnamed argument(s)", fun, unnamed), call. = FALSE)
  }
  known <- c(known, if (fun == "tpx") tpx_argument_names else predict_argument_names)
  hints <- vapply(nms, function(a) {
    near <- known[utils::adist(a, known) <= 2]
    if (length(near)) sprintf(" (did you mean '%s'?)", near[1L]) else ""
  }, character(1))
  stop(sprintf("unknown argument(s) to %s(): %s", fun,
               paste0("'", nms, "'", hints, collapse = ", ")), call. = FALSE)
}

tpx_argument_names <- c("noise", "theta", "fit_theta", "nugget", "q", "theta_bounds",
                        "scale", "na.action", "subset", "control", "verbose", "data")
predict_argument_names <- c("newdata", "interval", "level", "se.fit", "chunk_size",
                            "parallel")

check_flag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    stop(sprintf("'%s' must be TRUE or FALSE", name), call. = FALSE)
  }
}

check_optional_number <- function(value, name) {
  if (is.null(value)) return(invisible())
  if (length(value) != 1L || !(is.numeric(value) || is.na(value))) {
    stop(sprintf("'%s' must be NULL or a single number", name), call. = FALSE)
  }
}

check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) ||
      level <= 0 || level >= 1) {
    stop("'level' must be a single number strictly between 0 and 1, such as 0.95",
         call. = FALSE)
  }
}
