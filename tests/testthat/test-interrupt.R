test_that("Ctrl-C stops a fit, an initial search and a long prediction, and R goes on", {
  skip_unless_interruptible()
  run_all <- nzchar(Sys.getenv("TPX_TEST_INTERRUPT"))
  for (what in names(interrupt_cases)) {
    if (what %in% interrupt_pending && !run_all) next
    case <- interrupt_cases[[what]]
    res <- interrupt_child(case$setup, case$work, delay = 2, limit = 20)
    expect_identical(res$status, c("STARTED", "INTERRUPTED", "ALIVE"),
                     info = paste(c(what, res$stderr), collapse = "\n"))
  }
})
