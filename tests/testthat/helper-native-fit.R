# Calls the fitting routine with "not given" (NA) for every optional setting.
fit_model <- function(X, y, theta = NA_real_, theta_fit = TRUE, noise = TRUE,
                      nugget = NA_real_, q = NA_real_, lower = NA_real_, upper = NA_real_) {
  tpx_fit_cpp(X, y, theta, theta_fit, noise, nugget, q, lower, upper)
}

# The native elements, in the glue's order: its layout table is the one list.
fit_names <- TPX:::native_elements()

# The elements that depend on the hyperparameters, compared with the
# brute-force reference built at the fit's own theta, q, nugget and w.
model_names <- c("R", "d", "Rd", "dInv", "v", "b", "mu", "LOO_pred", "scores")

# Largest difference relative to the size of the reference vector.
max_rel_diff <- function(a, b) {
  a <- as.vector(a)
  b <- as.vector(b)
  max(abs(a - b)) / max(abs(b), .Machine$double.xmin)
}

# Every numeric element of a fit object finite.
all_finite_fit <- function(fit) {
  all(vapply(fit, function(x) all(is.finite(as.numeric(x))), logical(1)))
}
