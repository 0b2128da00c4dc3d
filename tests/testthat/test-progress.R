test_that("the search progress is off outside interactive sessions and safe to drive", {
  quiet <- search_progress(show = FALSE)
  expect_null(quiet$update)
  expect_invisible(quiet$done())
  # shown at once (after = 0): updates up to the cap, then closed, twice over
  bar <- search_progress(show = TRUE, after = 0)
  for (i in 1:5) bar$update(i, 5, 1 / i)
  bar$done()
  bar$done()
  # a fast search stays below the threshold and never opens a bar
  slow <- search_progress(show = TRUE, after = 1e6)
  expect_invisible(slow$update(1, 100, 0))
  expect_invisible(slow$done())
})
