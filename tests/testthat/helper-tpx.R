# Small deterministic data for the R interface: two numeric inputs, a
# three-level factor and a smooth response.
tpx_data <- function(n = 30) {
  i <- seq_len(n)
  g <- c("a", "b", "c")[i %% 3 + 1]
  data.frame(
    x1 = sin(0.7 * i),
    x2 = cos(1.3 * i) + 0.3 * sin(0.2 * i),
    g = factor(g),
    y = 2 * sin(0.7 * i) + cos(1.3 * i) + c(a = 0, b = 0.5, c = -0.5)[g] + 0.05 * cos(5 * i),
    row.names = paste0("r", i)
  )
}

# The inputs the formula interface makes from tpx_data(): one 0/1 column per
# level of g.
tpx_design <- function(df) {
  X <- cbind(x1 = df$x1, ga = as.numeric(df$g == "a"), gb = as.numeric(df$g == "b"),
             gc = as.numeric(df$g == "c"), x2 = df$x2)
  rownames(X) <- rownames(df)
  X
}

# One fit shared by the tests that only read it.
tpx_fixture <- local({
  cache <- NULL
  function() {
    if (is.null(cache)) cache <<- tpx(y ~ x1 + g + x2, data = tpx_data())
    cache
  }
})

# The same fit with the plain leave-one-out scores.
tpx_plain_fixture <- local({
  cache <- NULL
  function() {
    if (is.null(cache)) cache <<- tpx(y ~ x1 + g + x2, data = tpx_data(), calibrate = FALSE)
    cache
  }
})


# The design of tpx_data() rows as a fit with the default scaling sees it.
tpx_scaled_design <- function(fit, df) {
  X <- tpx_design(df)
  if (is.null(fit$scaling)) return(X)
  t((t(X) - fit$scaling$center) / fit$scaling$scale)
}

# Class, size (length or dim) and column or element names of a result.
result_shape <- function(v) {
  list(class = class(v)[1L], size = if (is.null(dim(v))) length(v) else dim(v),
       names = if (is.matrix(v)) colnames(v) else if (is.list(v)) names(v))
}

# Runs `lines` of R in a child R process under an address-space limit
# (ulimit -v, in KiB) with TPX loaded; returns what the child passed to say().
memory_limited_child <- function(lines, limit_kib) {
  # AddressSanitizer reserves terabytes of address space for its shadow
  # memory, so no process under it starts within such a limit.
  if (grepl("asan", Sys.getenv("LD_PRELOAD"), fixed = TRUE)) {
    testthat::skip("a limit on address space cannot hold AddressSanitizer's shadow memory")
  }
  script <- tempfile("tpx-memory-", fileext = ".R")
  out <- tempfile("tpx-memory-out-")
  on.exit(unlink(c(script, out)))
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(TPX))",
    sprintf("say <- function(s) cat(s, '\\n', file = %s, append = TRUE, sep = '')", deparse(out)),
    lines
  ), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  system(sprintf("ulimit -v %.0f && %s --vanilla %s", limit_kib, shQuote(rscript),
                 shQuote(script)), ignore.stdout = TRUE, ignore.stderr = TRUE)
  if (file.exists(out)) readLines(out) else character()
}

# tpx_data() with an ordered factor of six levels whose rank moves the
# response steadily.
ordered_data <- function(n = 36) {
  df <- tpx_data(n)
  r <- (seq_len(n) * 5) %% 6 + 1
  df$o <- factor(letters[r], levels = letters[1:6], ordered = TRUE)
  df$y <- df$y + 0.6 * r
  df
}

# A fit as versions before the fit's digest saved it: no seal, no layout in
# its settings. What the methods still check on such fits is tested on it.
unsealed <- function(fit) {
  fit$integrity <- NULL
  fit$settings$layout <- NULL
  fit
}
