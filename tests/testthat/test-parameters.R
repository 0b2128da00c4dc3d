test_that("the main arguments tune with dials parameters in a workflow", {
  skip_if_not_installed("tune")
  skip_if_not_installed("dials")
  skip_if_not_installed("rsample")
  skip_if_not_installed("workflows")
  skip_if_not_installed("recipes")
  skip_if_not_installed("yardstick")
  # the held-out folds' rows beyond a fold's support are not what this checks
  withr::local_options(tpx.bounds = "none")
  df <- tpx_data()
  model <- parsnip::set_engine(tpx_reg(nugget = tune::tune()), "tpx",
                              theta = 1, fit_theta = FALSE, calibrate = FALSE)
  # only what changes the predictions is tunable; calibrate is an engine argument
  params <- tune::tunable(model)
  main <- params[params$source == "model_spec" & params$component_id == "main", ]
  expect_identical(main$name, c("nugget", "q"))
  expect_identical(vapply(main$call_info, `[[`, "", "fun"), c("tpx_nugget", "tpx_q"))
  expect_s3_class(tpx_nugget(), "quant_param")
  expect_equal(dials::range_get(tpx_nugget(), original = TRUE), list(lower = 1e-8, upper = 0.1))
  rec <- recipes::step_dummy(recipes::recipe(y ~ ., data = df), g, one_hot = TRUE)
  wf <- workflows::add_model(workflows::add_recipe(workflows::workflow(), rec), model)
  # deterministic folds: every third row
  folds <- rsample::manual_rset(lapply(1:3, function(k) {
    rsample::make_splits(list(analysis = which(seq_len(30) %% 3 != k - 1),
                              assessment = which(seq_len(30) %% 3 == k - 1)), df)
  }), paste0("Fold", 1:3))
  grid <- tibble::tibble(nugget = c(0.01, 0.5))
  res <- tune::tune_grid(wf, resamples = folds, grid = grid,
                         metrics = yardstick::metric_set(yardstick::rmse))
  m <- tune::collect_metrics(res)
  expect_identical(nrow(m), 2L)
  expect_true(all(is.finite(m$mean)))
  # the first fold's rmse at nugget 0.01, by hand
  a <- which(seq_len(30) %% 3 != 0)
  by_hand <- tpx(rec, data = df[a, ], theta = 1, fit_theta = FALSE, nugget = 0.01,
                 calibrate = FALSE)
  held <- df[-a, ]
  fold1 <- tune::collect_metrics(res, summarize = FALSE)
  fold1 <- fold1[fold1$id == "Fold1" & fold1$nugget == 0.01, ]
  expect_equal(fold1$.estimate, sqrt(mean((held$y - predict(by_hand, held))^2)), tolerance = 1e-6)
  best <- tune::finalize_workflow(wf, tune::select_best(res, metric = "rmse"))
  split <- rsample::make_splits(list(analysis = 1:24, assessment = 25:30), df)
  last <- tune::last_fit(best, split, metrics = yardstick::metric_set(yardstick::rmse))
  expect_identical(nrow(tune::collect_predictions(last)), 6L)
  expect_identical(nrow(tune::collect_metrics(tune::fit_resamples(best, folds))), 2L)
})
