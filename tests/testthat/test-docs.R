test_that("every help page's examples run", {
  db <- tools::Rd_db("TPX")
  ran <- 0L
  for (page in names(db)) {
    file <- tempfile(fileext = ".R")
    tools::Rd2ex(db[[page]], file, commentDontrun = TRUE, commentDonttest = FALSE)
    if (!file.exists(file)) next
    env <- new.env(parent = environment())
    err <- tryCatch({
      utils::capture.output(suppressMessages(suppressWarnings(source(file, local = env))))
      NULL
    }, error = identity)
    unlink(file)
    expect(is.null(err), sprintf("the examples of %s fail: %s", page,
                                 if (is.null(err)) "" else conditionMessage(err)))
    ran <- ran + 1L
  }
  expect_gt(ran, 10L)
})

test_that("what the help pages say of a local fit's intervals is what predict() does", {
  fit <- local_fit_small()
  nd <- fit$X_train[1:3, ] + 0.01
  works <- function(interval, scores) {
    !inherits(tryCatch(predict(fit, nd, interval = interval, scores = scores),
                       error = identity), "error")
  }
  claims <- help_local_interval_claims()
  # the two pages that describe local fits' intervals both do
  expect_true(all(c("tpx.Rd", "predict.tpx.Rd") %in% claims$page))
  for (k in seq_len(nrow(claims))) {
    expect_identical(works(claims$interval[k], claims$scores[k]), claims$works[k],
                     label = sprintf("%s: \"%s\" says %s with %s scores", claims$page[k],
                                     claims$sentence[k], claims$interval[k], claims$scores[k]))
  }
})
