# Shared by the benchmark scripts: the data, the clock, the memory reading,
# the description of the linear algebra in use, and running one case in a
# fresh R process. Source it from the package root.

# Borehole data on the unit cube with Gaussian noise of sd `sd`; the
# held-out response is the noise-free function, so the held-out RMSE
# measures the error of the fitted mean.
bench_data <- function(n, m_test = 1000L, sd = 2, seed = 20240901L) {
  source(file.path("tools", "borehole.R"), local = TRUE)
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  # one seed per n: the same data for every package and every run
  set.seed(seed + n)
  p <- nrow(borehole_ranges)
  X <- matrix(stats::runif(n * p), n, p, dimnames = list(NULL, rownames(borehole_ranges)))
  y <- borehole(X) + stats::rnorm(n, sd = sd)
  set.seed(seed)
  Xt <- matrix(stats::runif(m_test * p), m_test, p, dimnames = list(NULL, colnames(X)))
  list(X = X, y = y, X_test = Xt, y_test = borehole(Xt))
}

rmse <- function(pred, truth) sqrt(mean((as.numeric(pred) - truth)^2))

elapsed <- function(expr) system.time(expr, gcFirst = TRUE)[["elapsed"]]

# Wall-clock and CPU seconds (user + system) of an expression. On a shared
# machine the CPU seconds of a one-thread case are the steadier figure: they
# do not grow when another process holds the core.
clock <- function(expr) {
  t <- system.time(expr, gcFirst = TRUE)
  c(elapsed = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]])
}

# Median wall-clock and CPU seconds of `reps` calls of a function: short
# operations are noisy on a shared machine.
median_clock <- function(f, reps = 3L) {
  apply(vapply(seq_len(reps), function(i) clock(f()), c(elapsed = 0, cpu = 0)), 1L, stats::median)
}

# Resident memory of this process in MiB: VmHWM (the peak since start or
# since reset_peak()) or VmRSS (now).
proc_mib <- function(key = "VmHWM") {
  line <- grep(paste0("^", key, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", line)) / 1024
}

# Writing 5 to clear_refs resets VmHWM to the current RSS, so the peak that
# follows belongs to what runs next; some kernels refuse it, then the peak
# covers the whole process.
reset_peak <- function() invisible(try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE))

# Which BLAS, LAPACK and (once the package has one) which of its linear
# algebra paths this process uses.
linalg_info <- function() {
  si <- utils::sessionInfo()
  path <- getOption("tpx.linalg")
  list(R = si$R.version$version.string, BLAS = si$BLAS, LAPACK = La_library(),
       linalg = if (is.null(path)) "n/a" else paste(format(path), collapse = " "),
       cores = parallel::detectCores())
}

# A short name for a BLAS library path, for table headers and file names.
blas_label <- function(path) {
  if (grepl("openblas", path, ignore.case = TRUE)) return("openblas")
  if (grepl("mkl", path, ignore.case = TRUE)) return("mkl")
  if (grepl("/blas/libblas", path) || grepl("libRblas", path)) return("reference")
  sub("\\..*$", "", basename(path))
}

# Thread count for a case: "all" means every core.
thread_count <- function(threads) {
  if (identical(threads, "all")) parallel::detectCores() else as.integer(threads)
}

# Environment that limits the BLAS and OpenMP of a child process to k
# threads (the reference BLAS has none; OpenBLAS reads these at load).
thread_env <- function(k) {
  sprintf(c("OMP_NUM_THREADS=%d", "OPENBLAS_NUM_THREADS=%d"), k)
}

# Gives the package k threads through whichever control it offers (the
# option tpx.threads, once defined at load); returns what was used.
set_tpx_threads <- function(k) {
  if ("tpx.threads" %in% names(options())) {
    options(tpx.threads = k)
    return(sprintf("tpx.threads = %d", k))
  }
  "n/a"
}

# Runs `script` in a fresh Rscript with TPX_BENCH_CASE set to `case` (a
# list, passed as a file), so that the peak memory read at the end belongs
# to that case alone; the child saves a list with saveRDS() to the file in
# TPX_BENCH_OUT. Returns that list, or a list with `error` on failure.
run_case <- function(script, case, env = character(), timeout = 0) {
  case_file <- tempfile("case", fileext = ".rds")
  out_file <- tempfile("out", fileext = ".rds")
  on.exit(unlink(c(case_file, out_file)))
  saveRDS(case, case_file)
  rscript <- file.path(R.home("bin"), "Rscript")
  log <- suppressWarnings(system2(rscript, c("--vanilla", script),
                                  env = c(env, paste0("TPX_BENCH_CASE=", case_file),
                                          paste0("TPX_BENCH_OUT=", out_file)),
                                  stdout = TRUE, stderr = TRUE, timeout = timeout))
  if (!file.exists(out_file)) {
    return(list(error = paste(utils::tail(log, 5), collapse = " | ")))
  }
  readRDS(out_file)
}

# In a child: the case it was given, or NULL in the parent.
current_case <- function() {
  f <- Sys.getenv("TPX_BENCH_CASE")
  if (nzchar(f)) readRDS(f)
}

finish_case <- function(result) {
  saveRDS(result, Sys.getenv("TPX_BENCH_OUT"))
  quit(save = "no")
}

# Comma- or space-separated integers from an environment variable; words
# such as "none" become NA.
env_ints <- function(name, default) {
  v <- Sys.getenv(name)
  if (!nzchar(v)) return(default)
  suppressWarnings(as.integer(strsplit(trimws(v), "[, ]+")[[1]]))
}

# A data frame as a Markdown table.
markdown_table <- function(df) {
  cells <- lapply(df, function(col) ifelse(is.na(col), "NA", as.character(col)))
  rows <- do.call(paste, c(cells, sep = " | "))
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    paste0("| ", rows, " |"))
}
