test_that("tpx_reg() fits and predicts through parsnip as tpx() does", {
  skip_if_not_installed("parsnip")
  df <- tpx_data()
  nd <- tpx_data(36)[31:36, ]
  model <- parsnip::set_engine(tpx_reg(), "tpx", theta = 1, fit_theta = FALSE, nugget = 0.05)
  pfit <- parsnip::fit(model, y ~ x1 + g + x2, data = df)
  direct <- tpx(y ~ x1 + g + x2, data = df, theta = 1, fit_theta = FALSE, nugget = 0.05)
  expect_identical(unclass(pfit$fit)[fit_names], unclass(direct)[fit_names])
  num <- predict(pfit, nd)
  expect_identical(names(num), ".pred")
  expect_equal(num$.pred, unname(predict(direct, nd)))
  pi <- predict(pfit, nd, type = "pred_int", level = 0.8)
  expect_identical(names(pi), c(".pred_lower", ".pred_upper"))
  ref <- predict(direct, nd, interval = "prediction", level = 0.8)
  expect_equal(pi$.pred_lower, unname(ref[, "lwr"]))
  expect_equal(pi$.pred_upper, unname(ref[, "upr"]))
  expect_error(tpx_reg(mode = "classification"), "only mode = \"regression\"", fixed = TRUE)
})

test_that("tpx_reg() works in a workflow with a recipe", {
  skip_if_not_installed("parsnip")
  skip_if_not_installed("workflows")
  skip_if_not_installed("recipes")
  df <- tpx_data()
  nd <- tpx_data(36)[31:36, ]
  rec <- recipes::step_dummy(recipes::recipe(y ~ ., data = df), g, one_hot = TRUE)
  model <- parsnip::set_engine(tpx_reg(), "tpx", theta = 1, fit_theta = FALSE, nugget = 0.05)
  wf <- workflows::add_model(workflows::add_recipe(workflows::workflow(), rec), model)
  wfit <- parsnip::fit(wf, data = df)
  pred <- predict(wfit, nd)
  expect_identical(dim(pred), c(6L, 1L))
  pi <- predict(wfit, nd, type = "pred_int")
  expect_true(all(pi$.pred_lower <= pred$.pred & pred$.pred <= pi$.pred_upper))
  # the fit names the outcome as the data do, not as parsnip hands it over
  engine <- workflows::extract_fit_engine(wfit)
  expect_identical(engine$response_name, "y")
  expect_output(print(engine), "Call: tpx(formula = y ~ .,", fixed = TRUE)
})

test_that("a recipe fits through tpx() and forges new rows", {
  skip_if_not_installed("recipes")
  df <- tpx_data()
  nd <- tpx_data(36)[31:36, ]
  rec <- recipes::step_dummy(recipes::recipe(y ~ ., data = df), g, one_hot = TRUE)
  fit <- tpx(rec, data = df, theta = 1, fit_theta = FALSE, nugget = 0.05, scale = FALSE)
  recipe_design <- function(d) {
    X <- tpx_design(d)[, c("x1", "x2", "ga", "gb", "gc")]
    colnames(X) <- c("x1", "x2", "g_a", "g_b", "g_c")
    X
  }
  ref <- tpx(recipe_design(df), df$y, theta = 1, fit_theta = FALSE, nugget = 0.05,
             scale = FALSE)
  expect_identical(fit$input_names, ref$input_names)
  expect_identical(unclass(fit)[fit_names], unclass(ref)[fit_names])
  expect_equal(unname(predict(fit, nd)), unname(predict(ref, recipe_design(nd))))
})

test_that("main arguments, update(), engine interval type, std_error, raw and the call", {
  skip_if_not_installed("parsnip")
  df <- tpx_data()
  nd <- tpx_data(36)[31:36, ]
  model <- tpx_reg(nugget = 0.05, q = 2)
  # parsnip's own heading for a model object, with the mode
  expect_output(print(model), "TPX kernel regression Model \\w+ \\(regression\\)")
  model <- parsnip::set_engine(model, "tpx", theta = 1, fit_theta = FALSE, interval = "band",
                               calibrate = FALSE)
  pfit <- parsnip::fit(model, y ~ x1 + g + x2, data = df)
  direct <- tpx(y ~ x1 + g + x2, data = df, theta = 1, fit_theta = FALSE, nugget = 0.05, q = 2,
                calibrate = FALSE)
  expect_identical(unclass(pfit$fit)[fit_names], unclass(direct)[fit_names])
  expect_equal(pfit$fit$call$formula, y ~ x1 + g + x2, ignore_formula_env = TRUE)
  expect_identical(pfit$fit$call$nugget, 0.05)
  pi <- predict(pfit, nd, type = "pred_int", level = 0.8, std_error = TRUE)
  ref <- predict(direct, nd, interval = "band", level = 0.8, se.fit = TRUE)
  expect_identical(names(pi), c(".pred_lower", ".pred_upper", ".std_error"))
  expect_equal(pi$.pred_upper, unname(ref$fit[, "upr"]))
  expect_equal(pi$.std_error, unname(ref$se.fit))
  expect_identical(predict(pfit, nd, type = "raw", opts = list(interval = "hull")),
                   predict(direct, nd, interval = "hull"))
  # update() changes main arguments, as a tuning grid does
  up <- update(model, parameters = tibble::tibble(nugget = 0.2))
  expect_identical(rlang::eval_tidy(up$args$nugget), 0.2)
  expect_identical(rlang::eval_tidy(update(model, q = 3)$args$q), 3)
  expect_error(parsnip::fit(parsnip::set_engine(tpx_reg(), "tpx", interval = "none"),
                            y ~ x1, data = df), "must name an interval type", fixed = TRUE)
})
