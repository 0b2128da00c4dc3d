#' Fit a TPX kernel regression model
#'
#' Fits the kernel regression model \eqn{\hat y(x) = \sum_j k(x, x_j) v_j /
#' \sum_j k(x, x_j) d_j}{y(x) = sum_j k(x, x_j) v_j / sum_j k(x, x_j) d_j}
#' with the kernel \eqn{k = (1 + D/\theta^2)^{-q}}{k = (1 + D/theta^2)^(-q)},
#' where \eqn{D} is a weighted squared Euclidean distance with one
#' non-negative weight per input column (the weights sum to 1), and a nugget
#' added to the diagonal of the training kernel matrix. The length scale
#' \eqn{\theta}{theta}, the nugget and the input weights are chosen by
#' minimising the leave-one-out mean squared error, which one Cholesky
#' factorisation delivers for all training rows at once. The leave-one-out
#' residuals, divided by their standard deviations, are kept as scores from
#' which [predict.tpx()] builds prediction intervals.
#'
#' @section Inputs:
#' With the formula interface the model frame is built as [stats::lm()]
#' builds it, so any term `lm()` accepts works (`poly()`, `splines::ns()`,
#' `I()`, functions found in the formula's environment), and new rows are
#' rebuilt from it as [stats::predict.lm()] does, with the same bases and
#' checks of the variables' types. The other interfaces are prepared by
#' hardhat ([hardhat::mold()] at the fit, [hardhat::forge()] at prediction).
#'
#' Factors and character columns of a formula become 0/1
#' columns, one column for every level (the kernel then treats all levels of
#' a factor alike), a logical column becomes one 0/1 column, and no intercept
#' column is made; a factor with a single level in the rows used is refused,
#' since it cannot tell rows apart. [predict.tpx()] builds new rows the same
#' way, also when `newdata` holds only some of the levels (also of a factor
#' made in the formula, as `factor(cyl)`). A row with a level not seen in the
#' fit is predicted with all that factor's 0/1 columns 0: it matches no
#' training row on the factor, so it is as far on it from every training row
#' as one level is from another but for that level's own column, and its
#' interval is built from those distances as any row's; one warning names
#' the levels, and the prediction carries the rows in the attribute
#' `"unseen_levels"` (a data frame of `row`, `variable` and `level`). A
#' matrix response such as `cbind(y1, y2)` is refused.
#' An ordered factor may instead become one numeric column of its ranks
#' (scaled as the numeric columns), which keeps its order: `ordered =
#' "auto"` (the default) searches both codings on the rows (on a subsample
#' of 1,000 rows above that) and keeps the one with the smaller leave-one-out
#' error, `"ranks"` always ranks, `"levels"` never.
#'
#' With the `x`, `y` interface every column of `x` must be numeric or
#' logical; factors and character columns are refused (use the formula
#' interface or a recipe for them).
#'
#' With a recipe (package recipes), the recipe is prepared on `data` and its
#' outcome is the response; its numeric and logical predictors are inputs as
#' they are, and factor or character predictors it leaves get one 0/1 column
#' per level, as in a formula (levels not seen in the fit likewise).
#'
#' Case weights and offsets are not part of the model: `weights` and an
#' `offset()` term are refused, as are arguments `tpx()` does not know
#' (a misspelt `nuget = 0.1` is an error, not silently dropped).
#'
#' @section Honest scores:
#' The length scale, the nugget and the weights minimise the leave-one-out
#' residuals, so those residuals are smaller than the errors on new rows and
#' intervals built on them cover less than asked (0.875 instead of 0.90
#' pooled over the test functions of the package's `bench/coverage.R`). With `calibrate = TRUE` the
#' training rows are split into two halves (at random under a fixed seed, so
#' fits are reproducible and the caller's random numbers are untouched; tied
#' rows stay together), the search runs on each half, and row \eqn{i} of one
#' half gets the score \eqn{|y_i - \hat y_{-i}| / \sigma_i}{|y_i - yhat_(-i)| /
#' sigma_i}, where \eqn{\hat y_{-i}}{yhat_(-i)} is the leave-out prediction on
#' the full data at the other half's hyperparameters and \eqn{\sigma_i}{sigma_i}
#' the leave-out standard deviation of the full fit. Every interval type uses
#' these scores. The two half searches cost 28% more fit time on average
#' there (8% to 40% by function, at 200 rows). The fit
#' keeps the plain scores in `plain_scores` and records which it carries in
#' `calibration` (`"cross-fitted"` or `"plain"`). With fewer than 20
#' distinct rows the halves are too small to tune and the plain scores stay;
#' so they do, with a warning, when a half fails to fit.
#'
#' Rows with identical inputs (after scaling) are left out together in all
#' leave-out statistics, so a row's twin does not predict it; rows closer
#' than a millionth of the median nearest-neighbour distance without being
#' identical give a warning.
#'
#' @section Scaling:
#' With `scale = TRUE` (the default) the inputs are centred and scaled to
#' unit standard deviation before the fit, and [predict.tpx()] applies the
#' same centres and scales to new rows. The distance is then measured in
#' standard deviations, and the input weights compare the inputs whatever
#' their units. In the formula interface only columns of numeric variables
#' are scaled; the 0/1 columns of factors and logicals are left as they are.
#' In the `x`, `y` interface `scale` may also be a logical vector with one
#' entry per column of `x`; with a recipe every predictor column is scaled
#' (give `scale = FALSE` when the recipe normalises them itself). Constant columns are only centred.
#' Columns of any finite magnitude, up to the largest double, are scaled
#' alike; unscaled, columns whose squared differences would overflow are
#' refused, naming them, as is a response whose squared residuals would.
#' The search measures the response in units of its standard deviation and,
#' with `noise = TRUE`, sees inputs and response rounded to 2^-26 of each
#' column's largest magnitude (the final statistics use the data as given),
#' so multiplying the response or a scaled input by a constant gives the same
#' hyperparameters and the predictions multiplied by it. `theta` and
#' `theta_bounds` refer to the scaled inputs, and the elements `X_train` and
#' `Xw_train` of the result hold them.
#'
#' A column whose values crowd at one end (a long tail, as ages in days or
#' counts often have) is measured in standard deviations that its tail
#' inflates: the rows in the crowd, where the response may change fastest,
#' lie close together. The search can then end at a long length scale
#' with a tiny nugget, where the mean is a near-polynomial interpolation that
#' swings between the training rows. So each scaled column with a skewness
#' beyond 1 (and at least 5 distinct values) may be replaced by its mid-ranks
#' on (0, 1) before the centring and scaling; new rows are placed by straight
#' lines between the training values and, beyond them, by the column's
#' average slope, so the transform is increasing and far rows stay far.
#' `transform = "auto"` (the default) searches both the inputs as given and
#' the ranked ones and keeps the fit with the smaller leave-one-out error;
#' this costs one search more when a column is skewed (above the subsample
#' size only one search on the subsample more: the subsample's errors
#' choose). `"rank"` always ranks the skewed columns, `"none"` never. The
#' fit keeps the knots in `scaling$transform` and [predict.tpx()] applies
#' them to new rows; fits without the element use their inputs as given.
#'
#' The model needs complete rows. Without `na.action`, the option
#' `"na.action"` decides, as in [stats::lm()] (R's default is `na.omit`,
#' which drops incomplete rows). Under `na.fail` a missing value in the data
#' is an error that names the columns; `na.omit` and `na.exclude` drop
#' incomplete rows. With
#' `na.exclude`, [fitted.tpx()] and [residuals.tpx()] pad their results with
#' `NA` for the dropped rows.
#'
#' @section Fallback:
#' A length scale tuned on a subsample (or on a half of the rows) can be too
#' short for rows the subsample did not hold: a row far from all others then
#' keeps no kernel weight outside itself, and its leave-one-out statistics
#' are not finite. When every evaluation of the search on all rows fails
#' there, that search starts again from a length scale doubled until one
#' works; when the final statistics still fail, the length scale is doubled
#' (up to the top of its interval), then the nugget raised tenfold (up to
#' 10), until they succeed. The fit keeps what was done in `fallback`
#' (`start_theta`: the failing start of the search on all rows;
#' `theta_searched`, `nugget_searched` and `reason`: the hyperparameters whose
#' final statistics failed, and why), and [print.tpx()] and [summary.tpx()]
#' say so. Cross-fitted scores that cannot be computed at a half's
#' hyperparameters leave the plain scores, with a warning.
#'
#' @section Many rows:
#' The exact model solves one system of all n rows, in time n^3 and memory
#' 8 n^2 bytes (12 minutes and 6.3 GB at 20,000 rows on two cores). Above
#' 20,000 rows, or when the exact model's matrices do not fit in the memory
#' available, `tpx()` fits the **local model** instead; `print()` and
#' `summary()` say which ran, and `tpx_control(model = "exact")` or
#' `model = "local"` forces either. The local model:
#' * takes the length scale, nugget, q and weights from the search on a
#'   subsample of 1,000 rows, then searches again from there on the rows of
#'   one block (the one nearest the middle of the data), whose rows are as
#'   dense as every block's;
#' * splits the training rows at medians into cores of at most a quarter of
#'   `block_size` rows (1,600 by default); a core's block is the core and the
#'   rows nearest its centre, `block_size` distinct inputs in all, whole tie
#'   groups at a time; each block is an exact system, factorised once, which
#'   gives each member its leave-one-out mean and standard deviation;
#' * on noisy data, deals each of four times larger blocks into 4
#'   interleaved parts by a hash of the inputs (tied rows together), each an
#'   exact system of `block_size` rows: a block's mean is the average of its
#'   parts' means, which averages their noise down, and its standard
#'   deviation that of the part the same hash gives the point. Whether to
#'   deal (`tpx_control(interleave = )`) is decided on rows held out near
#'   three block centres: on noise-free data one denser system predicts
#'   better;
#' * serves every point, training row or new, by its `blend` (3) nearest
#'   blocks, its mean and standard deviation the weighted averages of
#'   theirs, with weights that reach zero before a block leaves that set, so
#'   the mean has no jumps; a training row's values come from models without
#'   its tie group, so its score is exchangeable with a new point's;
#' * gives the band mean -/+ (conformal quantile of the scores) x sd for
#'   `interval = "prediction"` and `"band"`, also with `scores = "adaptive"`;
#'   `"jackknife"`, `"hull"` and `"union"` are the local model's jackknife+
#'   intervals, which solve the blocks serving the new rows again and take
#'   the constant scores (adaptive scores with them are an error).
#'
#' A local fit has class `c("tpx_local", "tpx")`: every method of an exact
#' fit works on it, and [predict.tpx()] describes where prediction differs.
#'
#' It costs O(n m^2) time and O(n m) memory for blocks of m rows (a million
#' rows of 8 inputs fit in 13 minutes and 1.5 GB on two cores;
#' `vignette("many-rows")` has the figures) and gives up, against the exact model: accuracy (each mean is
#' built from some 6,400 rows, not all: on the package's noisy borehole
#' benchmark the held-out error is 1.07 times the exact model's at 10,000
#' rows and 1.4 times at 20,000, with the same coverage), cheap jackknife+
#' intervals (they solve the serving blocks again) and cross-fitted calibration (the
#' scores of the 1,000 subsample rows and of the tuning block come from the
#' rows that chose the hyperparameters, the rest from other rows). Means at
#' new rows factorise nothing (a fit keeps each block's v and d), and
#' intervals neither while the fit's blocks' factors are kept in the session
#' (`tpx_control(factor_memory = )`; print says whether they were); nothing
#' n x n is kept. With `tpx_control(parallel = TRUE)` (and
#' `predict(parallel = TRUE)`) the blocks are shared among the workers of the
#' user's [future::plan()], one thread each (unless a nested plan grants a
#' worker more cores), with the same results bit for
#' bit; the progress bar follows the workers.
#'
#' @section Memory:
#' A fit of n rows holds at most two n x n matrices at once: the one
#' workspace in which the kernel matrix is factorised and inverted, and the
#' fit's own kernel matrix (which the workspace becomes, without a copy), kept
#' while the cross-fitting scores the rows again; about 16 n^2 bytes in all
#' (6.4 GB at 20,000 rows), 8 n^2 with `calibrate = FALSE` or
#' `keep_matrix = FALSE`. The fit also keeps the Cholesky factor of its
#' kernel matrix for intervals (4 n^2 bytes on the Eigen path, 8 n^2 on the
#' LAPACK path; copied whole first, so only when one more n x n matrix fits)
#' while that takes at most `tpx_control(factor_memory = )`, see
#' [predict.tpx()]. A prediction with intervals adds one n x n factor to the
#' fit when it has none (two without the stored matrix), one without
#' intervals none. A fit or prediction that needs more memory than the process may
#' still use (the system's available memory and the limits of `ulimit -v`)
#' is refused before anything large is allocated, with the figure and, for a
#' fit, the number of rows that would fit.
#'
#' @param x A numeric matrix or data frame of inputs, one row per
#'   observation (a numeric vector is taken as one column); for `tpx()`, the
#'   formula method's first argument is a formula instead.
#' @param y Numeric response, one value per row of `x`.
#' @param formula A model formula such as `y ~ .` or `y ~ x1 + log(x2)`.
#' @param data A data frame holding the variables of `formula`.
#' @param subset An optional vector selecting the rows of `data` to use.
#' @param na.action What to do with incomplete rows: `na.fail` stops with an
#'   error, `na.omit` and `na.exclude` drop them. Missing: the option
#'   `"na.action"`, as in [stats::lm()].
#' @param contrasts Not supported: factors always get one 0/1 column per
#'   level. Recode them in a recipe for other codings.
#' @param noise `TRUE` (default) for noisy responses: the nugget is searched
#'   in \[1e-6, 10\] unless given. `FALSE` for interpolation of noise-free
#'   responses: the nugget defaults to 1e-8.
#' @param theta Length scale, a positive number, or `NULL` (default) to let
#'   the fit choose it.
#' @param fit_theta `TRUE` (default) to search the length scale (starting
#'   from `theta` when given); `FALSE` to keep `theta`, which must then be
#'   given.
#' @param nugget Value added to the diagonal of the kernel matrix, or `NULL`
#'   (default): searched in \[1e-6, 10\] when `noise = TRUE`, 1e-8 otherwise.
#'   A given nugget must lie in (0, 1\] with `noise = TRUE` (the search's
#'   interval reaches higher) and be nonnegative with `noise = FALSE`.
#' @param q Kernel shape, a positive number, or `NULL` (default): p/2 with
#'   `noise = TRUE`, (p + 1)/2 without, for p inputs as given: a factor's 0/1
#'   columns count once, and at most 32 inputs count (beyond a few dozen the
#'   kernel is close to its Gaussian limit, and its scale theta^(2q) would
#'   overflow at the length scales wide inputs need).
#' @param theta_bounds `NULL` (default) or a numeric vector `c(lower, upper)`
#'   bounding the search of the length scale.
#' @param scale `TRUE` (default) to centre and scale the input columns, see
#'   Scaling; `FALSE` to use them as given.
#' @param transform `"auto"` (default), `"rank"` or `"none"`: whether the
#'   skewed scaled columns are replaced by their ranks before the scaling:
#'   when that lowers the leave-one-out error (`"auto"`), always (`"rank"`)
#'   or never (`"none"`); see Scaling.
#' @param control Settings of the hyperparameter search, from
#'   [tpx_control()]. A control edited after `tpx_control()` is checked
#'   again as `tpx_control()` checks its arguments.
#' @param calibrate `TRUE` (default) for honest scores: the fit is tuned
#'   again on each of two halves of the training rows, and every row is
#'   scored by its leave-out residual at the other half's hyperparameters,
#'   divided by the full fit's leave-out standard deviation; see Honest
#'   scores. `FALSE` keeps the plain leave-one-out scores of the fit, whose
#'   intervals undercover because the same residuals chose the
#'   hyperparameters.
#' @param keep_matrix `TRUE` (default) to keep the n x n kernel matrix `R`
#'   in the fit. `FALSE` leaves it out, so the fit takes O(n p) memory
#'   instead of 8 n^2 bytes (3.2 GB at 20,000 rows); [predict.tpx()] then
#'   rebuilds the matrix from the stored inputs when it needs it (intervals),
#'   with the same bits, at the cost of one kernel evaluation per call. See
#'   Memory.
#' @param verbose `TRUE` to print the trace of the hyperparameter search
#'   (one line per evaluation with its leave-one-out error). In interactive
#'   sessions a fit expected to take more than a couple of seconds shows a
#'   progress bar instead; both stay quiet otherwise.
#' @param ordered `"auto"` (default), `"levels"` or `"ranks"`: how the
#'   formula interface codes ordered factors, one 0/1 column per level or
#'   one column of ranks; see Inputs.
#' @param ... Passed on to methods. Unknown arguments are an error.
#'
#' @return An object of class `"tpx"`: a list whose first 18 elements (17
#'   with `keep_matrix = FALSE`) are the fit object of the native routine, in
#'   this order: `w` (input weights, named after the input columns), `theta`,
#'   `nugget`, `q`, `noise`, `LOO_pred` (leave-one-out predictions), `scores`
#'   (absolute leave-one-out residuals divided by their standard deviations),
#'   `R` (training kernel matrix; absent with `keep_matrix = FALSE`), `d`,
#'   `Rd`, `dInv`, `v`, `b`, `Xw_train`, `mu`, `X_train`, `y_train` and `p`. Further elements serve the R methods: `call`, `terms`,
#'   `xlevels` and `model` (the terms, factor levels and model frame of a
#'   formula fit, otherwise `NULL`), `blueprint` (the hardhat blueprint that
#'   prepares new rows of the other interfaces), `na.action`, `input_names`,
#'   `input_terms` (the formula term of each input column, otherwise `NULL`),
#'   `match_by_name`, `response_name`, `row_names`, `scaling` (centres and
#'   scales of the inputs, and the rank transform when one was used; `NULL`
#'   without scaling), `settings` (the arguments
#'   as given), `control` (from [tpx_control()]), `search` (what the
#'   search reports about itself, `NULL` when the compiled search does not
#'   report it), `loo_sd` (the leave-one-out standard deviation behind each
#'   score) and `calibration` (`"cross-fitted"` or `"plain"`: which scores
#'   `scores` holds). Cross-fitted fits also hold `plain_scores`,
#'   `calibration_half` (each row's half) and `honest_coverage` (estimated
#'   coverage at level 0.95). A fit that had to leave the hyperparameters its
#'   search found holds `fallback` (see Fallback); others hold none. Last,
#'   `integrity`: the digest of every element the methods compute from (the
#'   inputs, responses, weights, scaling, scores, local scales, blocks and
#'   the class; the kernel matrix in full for intervals). Every method checks
#'   it first and refuses a fit whose elements no longer match, naming them;
#'   fits saved by versions before it are checked as those versions did.
#'   An exact fit holds `interval_factor`, the environment in which it keeps
#'   the factor its intervals need (see [predict.tpx()]).
#'
#' @seealso [predict.tpx()], [summary.tpx()], [plot.tpx()], [tpx_control()],
#'   [model.matrix.tpx()], [deviance.tpx()],
#'   [tpx_reg()] (the parsnip model), [tpx_initial_lengthscale()].
#' @examples
#' fit <- tpx(mpg ~ wt + hp + qsec, data = mtcars)
#' fit
#' predict(fit, head(mtcars, 3), interval = "prediction")
#'
#' # the same model through the matrix interface
#' fit2 <- tpx(as.matrix(mtcars[, c("wt", "hp", "qsec")]), mtcars$mpg)
#' all.equal(coef(fit), coef(fit2))
#' @export
tpx <- function(x, ...) UseMethod("tpx")

#' @rdname tpx
#' @export
tpx.default <- function(x, y, noise = TRUE, theta = NULL, fit_theta = TRUE,
                        nugget = NULL, q = NULL, theta_bounds = NULL,
                        scale = TRUE, transform = "auto", na.action,
                        control = tpx_control(), calibrate = TRUE, keep_matrix = TRUE,
                        verbose = FALSE, ...) {
  start <- fit_start(match.call(), environment())
  if (missing(y)) stop("argument 'y' is missing: give the response", call. = FALSE)
  input <- mold_xy(x, y, default_na_action(na.action))
  seal_fit(fit_inputs(input, scale_columns(scale, ncol(input$X)), start))
}

#' @rdname tpx
#' @export
tpx.formula <- function(formula, data, subset, na.action,
                        contrasts = NULL, noise = TRUE, theta = NULL,
                        fit_theta = TRUE, nugget = NULL, q = NULL,
                        theta_bounds = NULL, scale = TRUE, transform = "auto",
                        control = tpx_control(), calibrate = TRUE, keep_matrix = TRUE,
                        verbose = FALSE, ordered = "auto", ...) {
  start <- fit_start(match.call(), environment())
  check_flag(scale, "scale")
  if (!is.null(contrasts)) {
    stop("'contrasts' is not supported: factors get one 0/1 column per level; ",
         "recode them in a recipe for other codings", call. = FALSE)
  }
  # the frame is built as lm() builds it, so that any term lm() accepts
  # (poly(), ns(), I(), ...) works and keeps its environment
  mf <- match.call(expand.dots = FALSE)
  mf <- mf[c(1L, match(c("formula", "data", "subset"), names(mf), 0L))]
  mf$na.action <- quote(stats::na.pass)
  mf[[1L]] <- quote(stats::model.frame)
  frame <- eval(mf, parent.frame())
  input <- mold_formula_ordered(frame, default_na_action(na.action), ordered, start, scale)
  seal_fit(fit_inputs(input, scale & input$numeric, start))
}

#' @rdname tpx
#' @export
tpx.recipe <- function(x, data, noise = TRUE, theta = NULL, fit_theta = TRUE,
                       nugget = NULL, q = NULL, theta_bounds = NULL,
                       scale = TRUE, transform = "auto", na.action,
                       control = tpx_control(), calibrate = TRUE, keep_matrix = TRUE,
                        verbose = FALSE, ...) {
  start <- fit_start(match.call(), environment())
  check_flag(scale, "scale")
  input <- mold_recipe(x, data, default_na_action(na.action))
  seal_fit(fit_inputs(input, rep(scale, ncol(input$X)), start))
}

# The opening every interface shares: the call as the user wrote it and the
# checked settings, read from the method's own arguments.
fit_start <- function(call, env) {
  forget_searches()
  call[[1L]] <- as.name("tpx")
  args <- mget(c("noise", "theta", "fit_theta", "nugget", "q", "theta_bounds",
                 "control", "verbose", "calibrate", "keep_matrix", "transform"),
               envir = env)
  settings <- check_fit_args(env, args$noise, args$theta, args$fit_theta, args$nugget,
                             args$q, args$theta_bounds, args$control, args$verbose,
                             args$calibrate)
  check_flag(args$keep_matrix, "keep_matrix")
  list(call = call, settings = settings, control = check_control(args$control),
       verbose = args$verbose, calibrate = args$calibrate, keep_matrix = args$keep_matrix,
       transform = check_transform(args$transform))
}

# As in lm(), a missing na.action is the option "na.action".
default_na_action <- function(na.action) {
  if (!missing(na.action)) return(na.action)
  getOption("na.action", "na.fail")
}

check_fit_args <- function(env, noise, theta, fit_theta, nugget, q, theta_bounds,
                           control, verbose, calibrate) {
  check_dots(env, "tpx")
  settings <- check_settings(noise, theta, fit_theta, nugget, q, theta_bounds)
  check_control(control)
  check_flag(verbose, "verbose")
  check_flag(calibrate, "calibrate")
  settings
}

# What every interface does once its inputs are prepared: transform and
# scale the chosen columns, fit, and keep what the methods need. With
# transform = "auto" the inputs are searched as given and with their skewed
# columns ranked, and the fit with the smaller leave-one-out error is kept.
fit_inputs <- function(input, scaled, start) {
  on.exit(forget_searches(), add = TRUE)
  start$settings <- input_settings(input, start$settings)
  settings <- start$settings
  control <- start$control
  verbose <- start$verbose
  ways <- lapply(transform_candidates(input$X, scaled, start$transform), function(tr) {
    scaling <- input_scaling(apply_transform(input$X, tr), scaled)
    if (!is.null(tr)) scaling$transform <- tr
    X <- apply_scaling(input$X, scaling)
    check_input_range(X)
    list(scaling = scaling, X = X)
  })
  warn_near_duplicates(ways[[1L]]$X)
  plan <- search_plan(nrow(input$X), control, distinct = search_rows(input$X))
  # the cross-fitting scores all rows again while the fit's matrix is kept;
  # a choice on all rows holds one fit more while it searches the next
  peak <- (if (start$calibrate && start$keep_matrix) 2L else 1L) +
    (length(ways) > 1L && is.null(plan$subsample))
  local <- fit_model_choice(nrow(input$X), control,
                            tpx_fit_memory_fits_cpp(nrow(input$X), ncol(input$X), peak)) ==
    "local"
  # refused before the subsample's search spends its time
  if (!local) tpx_check_fit_memory_cpp(nrow(input$X), ncol(input$X), peak)
  if (length(ways) > 1L && !is.null(plan$subsample)) {
    # on large data the subsample's search chooses, so that the evaluations
    # on all rows run for one choice only
    loss <- vapply(ways, function(way) {
      rows <- subsample_rows(way$X, input$y, plan$subsample)
      f <- subsample_search(way$X[rows, , drop = FALSE], input$y[rows], settings, control,
                            verbose)
      mean((input$y[rows] - as.numeric(f$LOO_pred))^2)
    }, 0)
    ways <- ways[which.min(loss)]
  }
  if (local) return(local_fit_inputs(input, ways[[1L]]$X, ways[[1L]]$scaling, start))
  bar <- fit_progress(fit_caps(settings, control, nrow(input$X), start$calibrate, plan),
                      show = interactive() && !isTRUE(verbose))
  on.exit(bar$done(), add = TRUE)
  best <- NULL
  for (k in seq_along(ways)) {
    # the bar follows the last search, the one a single choice would run
    fit <- subsample_fit(ways[[k]]$X, input$y, settings, control, verbose,
                         progress = if (k == length(ways)) bar else fit_progress(0, FALSE),
                         plan = plan, keep_matrix = start$keep_matrix, peak_matrices = peak,
                         keep_factor = keep_fit_factor(nrow(input$X), ncol(input$X), control,
                                                       peak))
    loo <- mean((input$y - as.numeric(fit$LOO_pred))^2)
    if (is.null(best) || loo < best$loo) {
      best <- list(fit = fit, X = ways[[k]]$X, scaling = ways[[k]]$scaling, loo = loo)
    }
    fit <- NULL
  }
  X <- best$X
  store <- adopt_factor(new_factor_store(), best$fit)
  settings$transform <- start$transform
  fit <- finish_tpx(best$fit, input, list(call = start$call, scaling = best$scaling,
                                          settings = settings, control = control))
  best <- NULL
  if (is.list(fit$search) && !is.null(plan$subsample)) {
    fit$search[c("subsample", "refine", "rows")] <- plan[c("subsample", "refine", "n")]
  }
  fit$linalg <- linalg_record()
  fit$interval_factor <- store
  if (!start$calibrate) {
    fit$calibration <- "plain"
    return(add_local_scale(fit))
  }
  add_local_scale(calibrate_fit(fit, X, input$y, settings, control, verbose, plan = plan,
                                progress = bar))
}

# The kernel shape when none is given: half the number of inputs as the user
# gave them (a factor's 0/1 columns count once, see input_count()), plus a
# half without noise, with at most `q_inputs` inputs counted. Beyond a few
# dozen inputs the kernel is already close to its Gaussian limit, while its
# scale theta^(2q) would overflow at the length scales wide inputs need;
# one-hot columns would otherwise push q to the hundreds.
q_inputs <- 32L

default_q <- function(input, settings) {
  if (!is.null(settings$q)) return(NULL)
  (min(input_count(input), q_inputs) + !isTRUE(settings$noise)) / 2
}

# What the inputs decide of the search: the default q and, with the option
# tpx.weight_groups, which columns share a weight (the 0/1 columns of one
# factor: one weight per input as the user gave it; NULL when every column
# is an input of its own). Not the default: on the Ames set it raised the
# held-out error (0.164 against 0.150 at q = 2, split 1 of bench/wide.R).
input_settings <- function(input, settings) {
  settings$default_q <- default_q(input, settings)
  groups <- input$input_groups
  if (!is.null(groups) && anyDuplicated(groups) && isTRUE(getOption("tpx.weight_groups", FALSE))) {
    settings$weight_groups <- match(groups, unique(groups))
  }
  settings
}

# The one place where a fit reaches the compiled search, with the search's
# control, its trace and a progress function (see fit_progress()) or NULL.
# Only the fit that is returned keeps its n x n matrix; `peak_matrices` is
# how many such matrices the whole of tpx() holds at once (for the refusal).
.tpx_native_fit <- function(X, y, settings, control, verbose, progress = NULL,
                            start = NULL, keep_matrix = FALSE, peak_matrices = 1L,
                            keep_factor = FALSE) {
  bounds <- if (is.null(settings$theta_bounds)) c(NA_real_, NA_real_) else
    as.numeric(settings$theta_bounds)
  native_control <- list(maxeval = control$maxeval, xtol_rel = control$xtol_rel,
                         grid_joint = control$grid_joint,
                         grid_single = control$grid_single,
                         verbose = isTRUE(verbose), progress = progress,
                         keep_matrix = keep_matrix, peak_matrices = peak_matrices,
                         fallback = TRUE, keep_factor = keep_factor)
  native_control$start <- start
  native_control$weight_groups <- settings$weight_groups
  # CPU seconds of this process, all threads: on a busy machine the elapsed
  # time the search measures itself can be several times as long
  cpu <- proc.time()
  fit <- tryCatch(
    tpx_fit_control_cpp(X, y,
                        theta = native_number(settings$theta),
                        theta_fit = settings$fit_theta,
                        noise = settings$noise,
                        nugget = native_number(settings$nugget),
                        q = native_number(if (is.null(settings$q)) settings$default_q else
                          settings$q),
                        theta_bound_lower = bounds[1L],
                        theta_bound_upper = bounds[2L],
                        control = native_control),
    error = function(e) fixed_nugget_error(e, settings$nugget))
  cpu <- proc.time() - cpu
  if (is.list(attr(fit, "search"))) {
    attr(fit, "search")$cpu <- cpu[["user.self"]] + cpu[["sys.self"]]
  }
  fit
}

# The fallback moves only a searched nugget: with the nugget fixed, final
# statistics that are not finite come from the user's value, and say so.
fixed_nugget_error <- function(e, nugget) {
  if (is.null(nugget) || is.na(nugget) ||
      !startsWith(conditionMessage(e), "Failed to compute final TPX statistics")) {
    stop(e)
  }
  stop(sprintf(paste0("with 'nugget' fixed at %s the model's statistics are not finite ",
                      "(the fallback moves only a searched nugget); choose another ",
                      "'nugget', or leave it NULL to have it searched"), format(nugget)),
       call. = FALSE)
}

# Checks on the R-side form of the settings; their values are checked by the
# native routine.
check_settings <- function(noise, theta, fit_theta, nugget, q, theta_bounds) {
  check_flag(noise, "noise")
  check_flag(fit_theta, "fit_theta")
  check_optional_number(theta, "theta")
  check_optional_number(nugget, "nugget")
  check_optional_number(q, "q")
  if (!is.null(theta_bounds) &&
      !((is.numeric(theta_bounds) || all(is.na(theta_bounds))) &&
        length(theta_bounds) == 2L)) {
    stop("'theta_bounds' must be NULL or a numeric vector c(lower, upper) of length 2",
         call. = FALSE)
  }
  list(noise = noise, theta = theta, fit_theta = fit_theta, nugget = nugget,
       q = q, theta_bounds = theta_bounds)
}

# NULL (and NA) reach the native routine as NA, meaning "not given".
native_number <- function(value) if (is.null(value)) NA_real_ else as.numeric(value)

# The native fit object first, unchanged; then what the R methods need. What
# the search reports about itself arrives as the attribute "search".
finish_tpx <- function(fit, input, extras) {
  search <- attr(fit, "search")
  loo_sd <- attr(fit, "loo_sd")
  fallback <- attr(fit, "fallback")
  attr(fit, "search") <- attr(fit, "loo_sd") <- attr(fit, "fallback") <- NULL
  names(fit$w) <- input$input_names
  out <- structure(c(fit, list(
    call = extras$call,
    terms = input$terms,
    xlevels = input$xlevels,
    model = input$model,
    blueprint = input$blueprint,
    na.action = input$na.action,
    input_names = input$input_names,
    input_terms = input$input_terms,
    match_by_name = input$named,
    response_name = input$response_name,
    row_names = input$row_names,
    scaling = extras$scaling,
    settings = extras$settings,
    control = extras$control,
    search = search,
    loo_sd = as.numeric(loo_sd)
  )), class = "tpx")
  out$fallback <- fallback
  # a recipe's factor predictors, coded by the fit (absent otherwise)
  out$factor_levels <- input$factor_levels
  out
}
