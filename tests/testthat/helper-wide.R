# Data frames of the shapes a user brings: many 0/1 columns, a factor of
# many levels, replicated rows, integer inputs, and all of them at once.
# Deterministic; the response depends on a few of the inputs.
wide_shapes <- function() {
  set.seed(3901)
  many <- local({  # 10 factors of 50 levels: 500 design columns
    n <- 150
    df <- as.data.frame(lapply(stats::setNames(1:10, paste0("f", 1:10)), function(k) {
      factor(sample(rep_len(sprintf("L%02d", 1:50), n)))
    }))
    df$y <- as.integer(df$f1) / 10 + (as.integer(df$f2) %% 5) + rnorm(n, sd = 0.3)
    df
  })
  levels100 <- local({
    n <- 300
    g <- factor(sprintf("g%03d", rep_len(1:100, n)))
    x <- runif(n)
    data.frame(g = g, x = x, y = sin(as.integer(g) / 8) + 2 * x + rnorm(n, sd = 0.1))
  })
  replicated <- local({  # 12 distinct rows, 15 times each
    base <- data.frame(x1 = rep(1:4, 3), x2 = rep(c(0.5, 1.5, 2.5), each = 4))
    df <- base[rep(seq_len(nrow(base)), 15), ]
    df$y <- df$x1 + df$x2^2 + rnorm(nrow(df), sd = 0.5)
    rownames(df) <- NULL
    df
  })
  integers <- local({
    n <- 120
    df <- data.frame(a = rpois(n, 3), b = sample(0:1, n, TRUE), c = sample(1:1000, n))
    df$y <- df$a + 2 * df$b + df$c / 500 + rnorm(n, sd = 0.2)
    df
  })
  mixed <- local({
    n <- 240
    df <- data.frame(
      x = round(runif(n), 1), k = rpois(n, 2),
      g = factor(sample(sprintf("g%02d", 1:60), n, TRUE)),
      h = factor(sample(c("u", "v", "w"), n, TRUE)),
      s = sample(c("p", "q"), n, TRUE), stringsAsFactors = FALSE
    )
    df <- df[rep(seq_len(n), rep(c(1, 3), length.out = n)), ]  # every other row thrice
    df$y <- df$x + df$k / 2 + (df$h == "u") + (as.integer(df$g) %% 3) + rnorm(nrow(df), sd = 0.2)
    rownames(df) <- NULL
    df
  })
  list(many = many, levels100 = levels100, replicated = replicated, integers = integers,
       mixed = mixed)
}

# A fit's numbers that must be finite and in range, and predictions with
# intervals that hold their means.
expect_sensible_fit <- function(fit, newdata, label) {
  expect_true(is.finite(fit$theta) && fit$theta > 0, label = paste(label, "theta"))
  expect_true(is.finite(fit$q) && fit$q > 0 && fit$q <= TPX:::q_inputs / 2 + 0.5,
              label = paste(label, "q"))
  expect_true(all(is.finite(fit$w)) && all(fit$w >= 0), label = paste(label, "w"))
  expect_equal(sum(fit$w), 1, tolerance = 1e-12, label = paste(label, "sum of w"))
  expect_true(all(is.finite(fit$LOO_pred)), label = paste(label, "LOO_pred"))
  p <- suppressWarnings(predict(fit, newdata, interval = "prediction", level = 0.9))
  expect_true(all(is.finite(p)), label = paste(label, "intervals finite"))
  expect_true(all(p[, "lwr"] <= p[, "fit"] & p[, "fit"] <= p[, "upr"]),
              label = paste(label, "intervals hold the mean"))
  # better than the mean alone on the rows it was fitted to
  y <- fit$y_train
  expect_lt(mean((y - fit$LOO_pred)^2), mean((y - mean(y))^2), label = paste(label, "LOO error"))
}
