#' TPX: kernel regression with leave-one-out tuning and conformal prediction
#' intervals
#'
#' TPX fits a kernel regression model whose prediction at a point is a ratio
#' of two kernel-weighted sums over the training rows. Closeness is measured
#' by a weighted squared distance with one weight per input column, so the
#' fit also tells which inputs matter. The length scale, the nugget and the
#' input weights are tuned by the closed-form leave-one-out error, and
#' predictions come with prediction intervals built from the leave-one-out
#' versions of the model without refitting.
#'
#' Main functions:
#' \itemize{
#'   \item [tpx()] fits the model, from a formula and data, a matrix (or data
#'     frame) and a response, or a recipe (package recipes) and data;
#'   \item [predict.tpx()] predicts new rows, with `"prediction"` (the
#'     recommended interval, the jackknife), `"jackknife"`, `"band"`,
#'     `"hull"` or `"union"` intervals, with constant or locally adaptive
#'     scores, optionally spread over the workers of a future plan;
#'   \item [print.tpx()], [summary.tpx()], [coef.tpx()], [fitted.tpx()],
#'     [residuals.tpx()], [nobs.tpx()], [sigma.tpx()], [deviance.tpx()],
#'     [model.matrix.tpx()] and [plot.tpx()] inspect a fit, [update()]
#'     refits it; [tidy.tpx()], [glance.tpx()] and [augment.tpx()] are its
#'     broom tidiers;
#'   \item [tpx_reg()] is the parsnip model for tidymodels workflows, with
#'     the dials parameters [tpx_nugget()] and [tpx_q()];
#'   \item [tpx_control()] holds the settings of the hyperparameter search;
#'   \item [tpx_initial_lengthscale()] gives the quick length-scale estimate
#'     that seeds the fit;
#'   \item [tpx_sitrep()] says how this session computes: the linear-algebra
#'     path, the build of the kernels and the threads.
#' }
#' Arguments that choose among names (`interval`, `scores`, `type`) take a
#' name exactly, as [rlang::arg_match()] does: a misspelt or shortened name
#' is an error that suggests the nearest one.
#'
#' The vignette `vignette("tpx", package = "TPX")` walks through a fit,
#' compares the interval types on held-out rows, and shows a tidymodels
#' workflow and parallel prediction.
#'
#' @section Options:
#' Three options set the dense linear algebra of fits and predictions; they
#' are read at every call and get defaults when the package loads, unless
#' already set.
#' \describe{
#'   \item{\code{tpx.linalg}}{\code{"lapack"} runs the factorisations and products on
#'     the LAPACK and BLAS that R links, \code{"eigen"} on Eigen's own kernels.
#'     The default is \code{"lapack"} when R links an optimised BLAS (OpenBLAS,
#'     MKL, BLIS, Accelerate, ...) and \code{"eigen"} with the reference BLAS,
#'     which is much slower. Both give the same results to rounding.}
#'   \item{\code{tpx.threads}}{a whole number of threads for the kernel matrix,
#'     Eigen's products and the interval computations; defaults to the
#'     cores [parallelly::availableCores()] grants (one in a future worker,
#'     at most 2 under \code{R CMD check}), and at most
#'     \code{OMP_THREAD_LIMIT} and \code{OMP_NUM_THREADS}. Idle threads wait
#'     without spinning, and on a busy machine the work falls back to the
#'     calling thread for a while, so threads never cost much more than one.
#'     A path gives the same results with any thread count. With \code{"lapack"} the BLAS's own threads (e.g.
#'     \code{OPENBLAS_NUM_THREADS}) run the factorisations, and a fit's own
#'     loops keep to one thread: threads of both, side by side, slowed each
#'     other down.}
#'   \item{\code{tpx.isa}}{which build of the Eigen path's kernels runs:
#'     \code{"auto"} (default) the widest the CPU supports among those the
#'     package was compiled with (baseline x86-64, \code{"avx2"} with FMA,
#'     \code{"avx512"}); \code{"baseline"} forces the plain build. A build
#'     this machine cannot run is an error. Builds agree to rounding.
#'     [tpx_sitrep()] shows the choice.}
#' }
#' One option sets how predictions are kept within what the training data
#' support, for both models:
#' \describe{
#'   \item{\code{tpx.bounds}}{\code{"shrink"} (default): a row farther from
#'     its nearest training row (in the fit's metric) than the training rows
#'     are from theirs has its mean moved toward the kernel-weighted mean of
#'     its nearest training rows' responses, its interval toward the one that
#'     ignores the inputs, as the kernel to its nearest row vanishes (so is
#'     a mean more than one sd of the responses beyond their range); such a
#'     mean is then kept within the range; no interval is
#'     wider than the training responses' own conformal interval about their
#'     median at the same level, and no \code{se.fit} above their standard
#'     deviation. The rows whose mean, or whose interval or \code{se.fit},
#'     changed are listed in the attribute \code{"bounded"} of the result
#'     (\code{mean} and \code{spread}) and counted in a warning that says
#'     what was done. \code{"clamp"} moves no mean toward the neighbours: a
#'     row without support whose mean lies outside the range gets the nearer
#'     end, and intervals are moved and capped as under \code{"shrink"};
#'     \code{"none"} (or
#'     \code{FALSE}) gives the model's own numbers.}
#'   \item{\code{tpx.local_sd}}{How a local fit blends its blocks' standard
#'     deviations at a point: \code{"precision"} (default), the weighted
#'     average of their precisions \eqn{1/sd^2}, so that a block whose rows
#'     are far from the point (its sd grown as its kernel weights vanish)
#'     counts for little; \code{"weighted"}, the weighted average of the sds,
#'     as fits made before the choice do. Read when the fit is made and kept
#'     in it.}
#'   \item{\code{tpx.local_sd_rows}}{How many of a block part's rows nearest
#'     a point give its standard deviation in a local fit (default 32): the
#'     variance given those rows instead of all the part's, so intervals need
#'     no part's factor kept or made again; the training rows' scores are made
#'     the same way. \code{0} uses the parts' whole factors, as fits made
#'     before the choice do. Read when the fit is made and kept in it.}
#'   \item{\code{tpx.scores}}{The scores of intervals and \code{se.fit} when
#'     [predict.tpx()] is not given \code{scores}: \code{"constant"}
#'     (default), \code{"adaptive"}, or \code{"auto"}, the fit's choice from
#'     its training rows (adaptive where the noise's size varies; see
#'     [predict.tpx()]). The print says which a fit takes and why.}
#' }
#' One option sets how the search weighs the columns of a factor:
#' \describe{
#'   \item{\code{tpx.weight_groups}}{\code{TRUE}: the 0/1 columns of
#'     one factor (in a formula, or left by a recipe) share one input weight,
#'     one weight per input as the user gave it; \code{FALSE} (default): a
#'     weight per column, as the matrix interface gives and fits made before
#'     did.}
#' }
#'
#' @examples
#' fit <- tpx(mpg ~ wt + hp, data = mtcars)
#' predict(fit, mtcars[1:3, ], interval = "prediction")
#'
#' @useDynLib TPX, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats na.fail nobs sigma fitted residuals predict coef model.matrix deviance df.residual update
#' @import nloptr
#' @importFrom parallelly availableCores
"_PACKAGE"
# The native code looks NLopt up in nloptr's table of C callables, so nloptr's
# namespace must be loaded before any fit; importing it guarantees that.
