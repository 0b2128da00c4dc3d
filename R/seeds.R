# The random draws of a fit (the halves of cross-fitting, the subsample of a
# search) come from one fixed seed, so that a fit is reproducible; the
# caller's random number stream is left as it was.
split_seed <- 20261216L

# expr under `seed` with R's default generators, whatever RNGkind() the
# caller set, which is restored afterwards with the stream.
with_seed <- function(seed, expr) {
  withr::with_seed(seed, expr, .rng_kind = "Mersenne-Twister",
                   .rng_normal_kind = "Inversion", .rng_sample_kind = "Rejection")
}
