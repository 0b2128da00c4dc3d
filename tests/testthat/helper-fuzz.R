# Texts of converters and runtimes that must never reach a user: a malformed
# argument is refused in the caller's terms instead.
internal_text <- paste(c("Not compatible with requested type", "Expecting a single value",
                         "Not a matrix", "not equal to array extent", "std::", "bad_alloc",
                         "Evaluation error"), collapse = "|")

# A malformed call either fails with a clear message or returns only finite
# numbers; `call` is a function of no arguments.
expect_clear_or_finite <- function(call, info) {
  res <- tryCatch(call(), error = function(e) e)
  if (inherits(res, "error")) {
    msg <- conditionMessage(res)
    expect_false(grepl(internal_text, msg) || !nzchar(msg), info = paste(info, "->", msg))
  } else {
    values <- unlist(lapply(unclass(res), function(x) as.numeric(unlist(x))))
    expect_true(all(is.finite(values)), info = paste(info, "-> a non-finite result"))
  }
}
