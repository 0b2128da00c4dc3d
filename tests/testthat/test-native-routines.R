test_that("the registration table keeps the three specified routines and their arities", {
  routines <- getDLLRegisteredRoutines("TPX")$.Call
  arity <- vapply(c("_TPX_tpx_fit_cpp", "_TPX_tpx_predict_cpp", "_TPX_initial_lengthscale_cpp"),
                  function(nm) routines[[nm]]$numParameters, integer(1))
  expect_identical(unname(arity), c(9L, 5L, 6L))
})

test_that("each specified routine works when called with exactly its specified arguments", {
  dat <- ref_data(20, 2)
  nd <- dat$X[1:4, , drop = FALSE] + 0.05
  native <- function(nm) getNativeSymbolInfo(nm, "TPX")
  fit <- .Call(native("_TPX_tpx_fit_cpp"), dat$X, dat$y, NA_real_, TRUE, TRUE, NA_real_,
               NA_real_, NA_real_, NA_real_)
  expect_identical(names(fit), fit_names)
  # Every interval type, through the five-argument routine.
  for (type in 0:4) {
    pr <- .Call(native("_TPX_tpx_predict_cpp"), fit, nd, 0.1, type, 1.3)
    expect_identical(pr, tpx_predict_control_cpp(fit, nd, 0.1, type, 1.3), info = type)
    expect_true(all(is.finite(pr$mean)), info = type)
  }
  init <- .Call(native("_TPX_initial_lengthscale_cpp"), dat$X, dat$y, NA_real_, TRUE, TRUE,
                NA_real_)
  expect_named(init, c("theta", "logtheta", "q", "u", "w", "par", "logtheta_lb", "logtheta_ub"))
})
