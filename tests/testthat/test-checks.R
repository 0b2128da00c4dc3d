test_that("a fit with an element removed or spoilt is refused by every method, naming the element", {
  fit <- tpx_fixture()
  spoil <- function(name, value) {
    f <- unclass(fit)
    if (is.null(value)) f <- f[names(f) != name] else f[[name]] <- value
    structure(f, class = "tpx")
  }
  nd <- tpx_data(33)[31:33, ]
  methods <- list(
    predict = function(f) predict(f, nd), predict_train = function(f) predict(f),
    coef = coef, fitted = fitted, residuals = function(f) residuals(f, type = "loo"),
    sigma = sigma, nobs = nobs, glance = glance, tidy = tidy, summary = summary,
    print = function(f) capture.output(print(f)), augment = function(f) augment(f)
  )
  cases <- list(
    list("nugget", NULL, "the fit's element 'nugget' is missing"),
    list("nugget", NA_real_, "the fit's element 'nugget' must be a finite nonnegative number"),
    list("theta", NaN, "the fit's element 'theta' must be a finite positive number"),
    list("p", NULL, "the fit's element 'p' is missing"),
    list("w", replace(fit$w, 2, NaN), "the fit's element 'w' must be 5 nonnegative weights"),
    list("w", fit$w * 2, "the fit's element 'w' must be weights summing to 1"),
    list("scores", NULL, "the fit's element 'scores' is missing"),
    list("LOO_pred", replace(fit$LOO_pred, 3, NA), "the fit's element 'LOO_pred' must be 30 finite numbers"),
    list("X_train", NULL, "the fit's element 'X_train' is missing"),
    list("y_train", "a", "the fit's element 'y_train' must be 30 finite numbers (it holds character)"),
    list("noise", NA, "the fit's element 'noise' must be TRUE or FALSE"),
    list("scaling", NULL, "the fit's element 'scaling' is missing"),
    list("scaling", list(center = 0, scale = 1), "the fit's element 'scaling' must be NULL or"),
    list("input_names", NULL, "the fit's element 'input_names' is missing"),
    list("plain_scores", NULL, "the fit's element 'plain_scores' is missing")
  )
  for (cs in cases) {
    bad <- spoil(cs[[1]], cs[[2]])
    for (m in names(methods)) {
      expect_error(methods[[m]](bad), cs[[3]], fixed = TRUE, info = paste(m, cs[[1]]))
    }
  }
  # without its terms a formula fit falls back on the blueprint, which must be there
  no_terms <- spoil("terms", NULL)
  no_terms[["blueprint"]] <- NULL
  expect_error(predict(no_terms, nd), "the fit's element 'blueprint' is missing", fixed = TRUE)
  # an intact fit passes, and so does one with only optional elements gone
  light <- spoil("R", NULL)
  expect_equal(predict(light, nd), predict(fit, nd), tolerance = 1e-10)
  expect_identical(coef(light), coef(fit))
})

test_that("a fixed nugget that overflows, a stored matrix with NaN and a damaged local scale are refused in the user's terms", {
  df <- tpx_data()
  expect_error(tpx(y ~ x1 + x2, data = df, nugget = 1e300, noise = FALSE),
               "with 'nugget' fixed at 1e+300 the model's statistics are not finite", fixed = TRUE)
  fit <- tpx_fixture()
  nd <- tpx_data(33)[31:33, ]
  spoilt <- fit
  spoilt$R[2, 3] <- NaN
  expect_error(predict(spoilt, nd, interval = "band"),
               "the fit's element 'R' must hold finite numbers", fixed = TRUE)
  for (damage in list(function(ls) { ls$base[1] <- NaN; ls }, function(ls) { ls$scale[2] <- NaN; ls },
                      function(ls) { ls$bandwidth <- -1; ls })) {
    # a fit's digest refuses any such edit; on a fit from before it the
    # scale's own check does
    bad <- unsealed(fit)
    bad$local_scale <- damage(fit$local_scale)
    expect_error(summary(bad), "the fit's element 'local_scale' must hold", fixed = TRUE)
  }
})
