# The fit's integrity: tpx() seals what it returns with a digest of every
# element the methods compute numbers from, and every method checks it
# before computing any (check_tpx_object()). An element edited, swapped,
# dropped or added after tpx() changes its digest and the fit is refused,
# naming the elements. Costs O(n p) per call, nothing in the search: one
# pass over the stored numbers (a million rows of 8 inputs: tens of
# milliseconds). The n x n kernel matrix R is checked in full (O(n^2)) only
# by calls that read its numbers (intervals and se.fit, which factorise it or
# solve with it at a cost of at least n^2 per row); otherwise its diagonal.
#
# Elements prediction rebuilds from the others when they are absent (the
# kernel matrix, the prediction cache, the local scale) may be dropped, as
# the native reader allows: the numbers rebuilt from the checked elements
# are tpx()'s. When present they must be the ones tpx() wrote.
#
# Fits carry the layout they were made with: `integrity$layout` and
# `settings$layout`. A fit with neither was made before the digest (saved to
# a file by an earlier version): it is checked as then, its elements' shapes
# and, for a local fit, the digest of its blocks (see check_fit_extras()). A
# fit with the layout but no digest is refused: the digest was removed.

fit_layout_version <- 2L

# What the digest covers: the numbers prediction and the other methods read,
# how new rows are scaled and coded, and which model the fit is. The terms
# and the blueprint that build new rows from a data frame are not covered:
# model.frame() and hardhat check the rows they build themselves. A new
# element here is a new layout (fit_layout_version), or fits sealed before it
# would be refused for lacking it.
digest_elements <- c("w", "theta", "nugget", "q", "noise", "p", "X_train", "y_train", "scores",
                     "LOO_pred", "loo_sd", "d", "Rd", "dInv", "v", "b", "Xw_train", "scaling",
                     "input_names", "xlevels", "match_by_name", "local_scale", "calibration",
                     "plain_scores", "calibration_half", "blocks", "parsnip_interval",
                     "scores_choice")

rebuilt_elements <- c("R", "d", "Rd", "dInv", "v", "b", "Xw_train", "local_scale")

# The digests of a fit's elements, named: `class`, the diagonal of R as
# `R_diagonal`, then digest_elements; with `kernel`, R's alone.
fit_digests <- function(object, kernel = FALSE) {
  R <- object[["R", exact = TRUE]]
  if (kernel) return(tpx_digest_cpp(list(R = R)))
  parts <- lapply(digest_elements, function(name) object[[name, exact = TRUE]])
  names(parts) <- digest_elements
  tpx_digest_cpp(c(list(class = class(object), R_diagonal = if (is.matrix(R)) diag(R)), parts))
}

# The fit tpx() returns, sealed.
seal_fit <- function(fit) {
  fit$settings$layout <- fit_layout_version
  fit$integrity <- list(layout = fit_layout_version, elements = fit_digests(fit),
                        kernel = fit_digests(fit, kernel = TRUE))
  fit
}

# Whether the fit carries the digest; stops when it should and does not.
# With `kernel`, R is checked in full too.
check_integrity <- function(object, kernel = FALSE) {
  seal <- object[["integrity", exact = TRUE]]
  settings <- object[["settings", exact = TRUE]]
  marked <- is.list(settings) && !is.null(settings[["layout", exact = TRUE]])
  if (is.null(seal)) {
    if (marked) fit_element_error("integrity", "is missing (the digest of the fit's elements)")
    return(invisible(FALSE))
  }
  ok <- is.list(seal) && identical(seal[["layout", exact = TRUE]], fit_layout_version) &&
    is.character(seal$elements) && is.character(seal$kernel) &&
    (!marked || identical(settings$layout, fit_layout_version))
  if (!ok) fit_element_error("integrity", "is not the digest tpx() wrote")
  now <- fit_digests(object)
  dropped <- rebuilt_elements[vapply(rebuilt_elements, function(name) {
    is.null(object[[name, exact = TRUE]])
  }, logical(1))]
  if ("R" %in% dropped) dropped <- c(dropped, "R_diagonal")
  now <- now[setdiff(names(now), dropped)]
  changed <- names(now)[now != seal$elements[names(now)] | is.na(seal$elements[names(now)])]
  changed <- union(changed, setdiff(names(seal$elements), c(names(now), dropped)))
  if (kernel && !"R" %in% dropped &&
      !identical(unname(fit_digests(object, kernel = TRUE)), unname(seal$kernel))) {
    changed <- union(changed, "R")
  }
  if (length(changed)) {
    changed[changed == "R_diagonal"] <- "R"
    changed <- unique(changed)
    stop(sprintf(paste0("the fit's %s %s no longer match%s what tpx() made; was the fit ",
                        "changed after tpx()? Refit the model"),
                 if (length(changed) > 1L) "elements" else "element",
                 paste0("'", changed, "'", collapse = ", "),
                 if (length(changed) > 1L) "" else "es"),
         call. = FALSE)
  }
  invisible(TRUE)
}
