# Tied rows: rows with the same inputs, which every leave-out step leaves out
# together, and near-duplicates, which it cannot.

# Rows with identical inputs share an id, in order of first appearance;
# compared by value (0 and -0 alike), as the native fit compares them.
tie_groups <- function(X) {
  as.integer(vctrs::vec_group_id(as.data.frame(unname(X))))
}

# Rows closer to another row than a millionth of the median nearest-neighbour
# distance are tied in all but name: left out one at a time, the twin still
# predicts them. Counted among distinct rows, whose nearest neighbours the
# k-d tree finds in O(n log n), so the check holds at every n.
warn_near_duplicates <- function(X) {
  if (!all(is.finite(X))) return(invisible(0L))  # the native checks report it
  U <- unique(X)
  if (nrow(U) < 3L) return(invisible(0L))
  nn <- tpx_nearest_cpp(U)
  k <- sum(nn < 1e-6 * stats::median(nn))
  if (k > 0L) {
    warning(sprintf(paste0("%d rows have a near-duplicate (closer than 1e-6 times the median ",
                           "nearest-neighbour distance) that is not an exact tie; such rows ",
                           "are left out one at a time, and their twins flatter the fit. ",
                           "Round the inputs to make them ties."), k), call. = FALSE)
  }
  invisible(k)
}
