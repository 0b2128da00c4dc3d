test_that("a block whose statistics fail falls back to a longer length scale", {
  r <- local_far_blocks(0.3)
  expect_true(r$fallback)
  expect_true(all(is.finite(unlist(r$mu))) && all(is.finite(unlist(r$sd))))
  # the numbers of a doubled length scale that needs no fallback of its own
  same <- vapply(1:10, function(k) {
    b <- local_far_blocks(0.3 * 2^k)
    !b$fallback && identical(b$mu, r$mu) && identical(b$sd, r$sd)
  }, NA)
  expect_true(any(same))
  # without the far row the block keeps the fit's hyperparameters
  expect_false(local_far_blocks(0.3, rows = 1:156)$fallback)
})
