test_that("the report shows the options in force and the kernels this machine can run", {
  old <- options(tpx.linalg = "eigen", tpx.threads = 2L, tpx.isa = "auto")
  on.exit(options(old), add = TRUE)
  s <- tpx_sitrep()
  expect_s3_class(s, "tpx_sitrep")
  expect_identical(s$usable_isas[1], "baseline")
  # auto is the widest usable build
  expect_identical(s$isa, s$usable_isas[length(s$usable_isas)])
  out <- capture.output(print(s))
  expect_match(out, "eigen path", fixed = TRUE, all = FALSE)
  expect_match(out, "Threads: +2 of", all = FALSE)
  # forcing the baseline reaches the kernels and the fits
  options(tpx.isa = "baseline")
  expect_identical(tpx_sitrep()$isa, "baseline")
  fit <- tpx(mpg ~ wt + hp, data = mtcars, calibrate = FALSE)
  expect_identical(fit$linalg[c("path", "isa", "threads")],
                   list(path = "eigen", isa = "baseline", threads = 2L))
  options(tpx.isa = "wide")
  expect_error(tpx_sitrep(), "option tpx.isa must be", fixed = TRUE)
})
