#' Initial length scale and input weights
#'
#' The quick estimate that [tpx()] uses to seed its search: a short
#' gradient-based optimisation of a nearest-neighbour leave-one-out error
#' over the log length scale and the input weights (as logits). Useful to
#' look at the scale of the data before fitting, or to choose `theta` and
#' `theta_bounds` by hand.
#'
#' @inheritParams tpx
#' @param x A numeric matrix or data frame of inputs (a numeric vector is
#'   taken as one column).
#' @param scale `TRUE` (default) to centre and scale the input columns first,
#'   as [tpx()] does, so that the estimate applies to a fit with the same
#'   setting; `FALSE` to use them as given; or one logical per column.
#' @param na.action What to do with incomplete rows: `na.fail` (the
#'   default) stops with an error, `na.omit` drops them.
#'
#' @return A list with elements `theta` (estimated length scale), `logtheta`
#'   (its natural log), `q` (the kernel shape used), `u` (input logits) and
#'   `w` (input weights, the softmax of `u`), both named after the input
#'   columns, `par` (the optimised vector `c(logtheta, u)`), and
#'   `logtheta_lb`, `logtheta_ub` (the search interval of `logtheta`).
#'
#' @seealso [tpx()]
#' @examples
#' est <- tpx_initial_lengthscale(mtcars[, c("wt", "hp", "qsec")], mtcars$mpg)
#' est$theta
#' est$w
#' @export
tpx_initial_lengthscale <- function(x, y, noise = TRUE, theta = NULL,
                                    fit_theta = TRUE, q = NULL, scale = TRUE,
                                    na.action = na.fail) {
  check_flag(noise, "noise")
  check_flag(fit_theta, "fit_theta")
  check_optional_number(theta, "theta")
  check_optional_number(q, "q")
  input <- prepare_xy(x, y, na.action)
  scaling <- input_scaling(input$X, scale_columns(scale, ncol(input$X)))
  res <- initial_lengthscale_cpp(apply_scaling(input$X, scaling), input$y,
                                 theta = native_number(theta),
                                 theta_fit = fit_theta,
                                 noise = noise,
                                 q = native_number(q))
  names(res$u) <- colnames(input$X)
  names(res$w) <- colnames(input$X)
  res
}
