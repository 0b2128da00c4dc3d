# Leave-group-out statistics in closed form, in plain R: one inverse of the
# full kernel matrix, then a g x g block per group of size g. Rows with
# identical inputs form a group and are left out together, so that no row is
# predicted by its own twin. Without ties every group is a single row and the
# result is the usual leave-one-out statistics.
#
# With P = R^-1, v = P (y * Rd), B = P diag(y) R and, for a group G,
#   C   = (P[G, G])^-1                        (g x g)
#   u   = v[G] - B[G, G] %*% d[G]
#   o_i = Rd_i - sum_{l in G} R[i, l] d_l     (i in G)
#   e_i = (C u)_i / o_i                       residual y_i - pred_i
#   var_i = s^2 C[i, i] / o_i^2               predictive variance of row i
#                                              given the rows outside G
#   score_i = |e_i| / sqrt(var_i) = |(C u)_i| / (s sqrt(C[i, i]))
#
# Usage: Rscript bench/group-loo.R      checks the closed form against deletion

# Groups of rows with identical inputs, ids in order of first appearance.
tie_groups <- function(X) {
  key <- apply(as.matrix(X), 1, function(r) paste(sprintf("%a", r), collapse = " "))
  match(key, unique(key))
}

kernel_matrix <- function(X, theta, q, nugget, w) {
  Xw <- sweep(as.matrix(X), 2, sqrt(w), "*")
  sq <- rowSums(Xw^2)
  D <- pmax(outer(sq, sq, "+") - 2 * tcrossprod(Xw), 0)
  R <- (1 + D / theta^2)^(-q)
  diag(R) <- 1 + nugget
  R
}

# Leave-group-out predictions, standard deviations and scores at the given
# hyperparameters; `groups` = seq_len(n) gives plain leave-one-out.
group_loo <- function(X, y, theta, q, nugget, w, groups = tie_groups(X)) {
  y <- as.vector(y)
  n <- length(y)
  s <- theta^(2 * q)
  R <- kernel_matrix(X, theta, q, nugget, w)
  d <- s / (rowSums(R) - diag(R))
  Rd <- as.vector(R %*% d)
  P <- chol2inv(chol(R))
  v <- as.vector(P %*% (y * Rd))
  e <- var <- numeric(n)
  single <- !(duplicated(groups) | duplicated(groups, fromLast = TRUE))
  # singletons: the diagonal of B and of P is all they need
  i <- which(single)
  if (length(i)) {
    b <- colSums(t(P[i, , drop = FALSE]) * (y * R[, i, drop = FALSE]))
    o <- Rd[i] - diag(R)[i] * d[i]
    e[i] <- (v[i] - b * d[i]) / (diag(P)[i] * o)
    var[i] <- s^2 / (diag(P)[i] * o^2)
  }
  for (g in unique(groups[!single])) {
    G <- which(groups == g)
    C <- chol2inv(chol(P[G, G]))
    BGG <- P[G, , drop = FALSE] %*% (y * R[, G, drop = FALSE])
    u <- v[G] - as.vector(BGG %*% d[G])
    o <- Rd[G] - as.vector(R[G, G] %*% d[G])
    e[G] <- as.vector(C %*% u) / o
    var[G] <- s^2 * diag(C) / o^2
  }
  sd <- sqrt(pmax(var, 0))
  list(LOO_pred = y - e, sd = sd, scores = abs(e) / sd, loo_mse = mean(e^2),
       groups = groups)
}

if (sys.nframe() == 0L) {
  source(file.path("tests", "testthat", "helper-reference.R"))
  rel <- function(a, b) max(abs(a - b)) / max(abs(b))
  for (case in list(list(p = 3, nugget = 0.05), list(p = 2, nugget = 1e-4),
                    list(p = 4, nugget = 1e-6))) {
    base <- ref_data(9, case$p)
    # rows 1-9 distinct; rows 1 and 2 doubled, row 3 tripled: groups of 1, 2, 3
    X <- rbind(base$X, base$X[c(1, 2, 3, 3), ])
    y <- c(base$y, base$y[c(1, 2, 3, 3)] + c(0.1, -0.2, 0.05, -0.07))
    w <- seq_len(case$p) / sum(seq_len(case$p))
    ref <- ref_group_loo(X, y, 0.9, 1.5, case$nugget, w)
    cf <- group_loo(X, y, 0.9, 1.5, case$nugget, w)
    stopifnot(identical(ref$groups, cf$groups))
    cat(sprintf("ties, p = %d, nugget = %g: group sizes %s; rel. diff pred %.1e  sd %.1e  score %.1e\n",
                case$p, case$nugget, paste(sort(table(cf$groups)), collapse = ","),
                rel(cf$LOO_pred, ref$LOO_pred), rel(cf$sd, ref$sd), rel(cf$scores, ref$scores)))
    # any grouping works, not only tied rows
    arb <- rep(1:5, length.out = 9)[c(1, 1, 2, 2, 2, 3, 4, 5, 5)]
    ref <- ref_group_loo(base$X, base$y, 0.9, 1.5, case$nugget, w, groups = arb)
    cf <- group_loo(base$X, base$y, 0.9, 1.5, case$nugget, w, groups = arb)
    cat(sprintf("  arbitrary groups %s: rel. diff pred %.1e  sd %.1e  score %.1e\n",
                paste(arb, collapse = ""), rel(cf$LOO_pred, ref$LOO_pred),
                rel(cf$sd, ref$sd), rel(cf$scores, ref$scores)))
    # without ties: the singleton formulas, equal to the stored fit's statistics
    one <- ref_fit_object(base$X, base$y, 0.9, 1.5, case$nugget, w)
    cf <- group_loo(base$X, base$y, 0.9, 1.5, case$nugget, w)
    cat(sprintf("  no ties: rel. diff to leave-one-out pred %.1e  score %.1e\n",
                rel(cf$LOO_pred, one$LOO_pred), rel(cf$scores, one$scores)))
  }
}
