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

# Data of the kind that breaks a length scale carried over from a subsample:
# an input with three values, near-duplicate rows (the last `twins` rows
# repeat the first ones 1e-9 apart), a response with heavy ties (whole
# numbers) and one row far from all others, the last one.
tied_data <- function(n = 80, p = 6, twins = 10) {
  i <- seq_len(n - twins - 1)
  X <- cbind(i %% 3, sapply(seq_len(p - 1), function(j) sin(0.37 * j * i + j)))
  X <- rbind(X, X[seq_len(twins), ] + 1e-9 * cos(seq_len(twins * p)), rep(4, p))
  colnames(X) <- paste0("x", seq_len(p))
  y <- round(2 * sin(2 * X[, 2]) + X[, 1] + X[, 3])
  list(X = X, y = y)
}
