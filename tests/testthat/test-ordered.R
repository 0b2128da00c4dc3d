test_that("ordered factors as ranks are one numeric column, as their integer codes would be", {
  df <- ordered_data()
  ranked <- tpx(y ~ x1 + o + x2, data = df, ordered = "ranks")
  codes <- transform(df, o = as.integer(o))
  plain <- tpx(y ~ x1 + o + x2, data = codes)
  expect_identical(ranked$input_names, c("x1", "o", "x2"))
  expect_identical(unname(ranked$X_train), unname(plain$X_train))
  expect_identical(ranked$LOO_pred, plain$LOO_pred)
  # new rows, some levels only, coded by the training levels
  new <- df[c(2, 5, 11), ]
  new$o <- factor(as.character(new$o), ordered = TRUE)
  expect_identical(unname(predict(ranked, new)), unname(predict(plain, codes[c(2, 5, 11), ])))
  levels <- tpx(y ~ x1 + o + x2, data = df, ordered = "levels")
  expect_identical(ncol(levels$X_train), 8L)
  expect_error(tpx(y ~ ., data = df, ordered = "rank"), "'ordered' must be one of")
})

test_that("ordered = \"auto\" keeps the coding with the smaller leave-one-out error", {
  df <- ordered_data(60)
  auto <- tpx(y ~ x1 + o + x2, data = df)
  loo <- function(fit) mean((df$y - fitted(fit, type = "loo"))^2)
  fits <- list(levels = tpx(y ~ x1 + o + x2, data = df, ordered = "levels"),
               ranks = tpx(y ~ x1 + o + x2, data = df, ordered = "ranks"))
  best <- names(which.min(vapply(fits, loo, 0)))
  expect_identical(unclass(auto)[fit_names], unclass(fits[[best]])[fit_names])
})
