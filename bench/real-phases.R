# Where a default fit's CPU goes on one split of a real set: internal
# functions of the namespace wrapped with timers (inclusive: an outer phase
# holds its inner ones), CPU = user + system of this process, all threads.
#   nice -n 5 Rscript --vanilla bench/real-phases.R flights 1
source(file.path("bench", "real-data.R"))
suppressPackageStartupMessages(library(TPX))
args <- commandArgs(trailingOnly = TRUE)
set <- args[1L]
split <- as.integer(args[2L])
options(tpx.threads = as.integer(Sys.getenv("TPX_THREADS", "2")))
ns <- asNamespace("TPX")
log <- new.env()
log$rows <- list()
log$phase <- "fit"
cpu_now <- function() {
  t <- proc.time()
  c(cpu = t[["user.self"]] + t[["sys.self"]], elapsed = t[["elapsed"]])
}
wrap <- function(name) {
  f <- get(name, ns)
  g <- function(...) {
    caller <- sys.call(-1L)
    caller <- if (is.null(caller)) "" else deparse(caller[[1L]])[1L]
    t0 <- cpu_now()
    on.exit({
      d <- cpu_now() - t0
      log$rows[[length(log$rows) + 1L]] <- data.frame(phase = log$phase, name = name,
                                                      caller = caller, cpu = d[["cpu"]],
                                                      elapsed = d[["elapsed"]])
    })
    f(...)
  }
  environment(g) <- list2env(list(f = f, name = name, log = log, cpu_now = cpu_now), parent = ns)
  unlockBinding(name, ns)
  assign(name, g, ns)
  lockBinding(name, ns)
}
phases <- c("mold_formula_ordered", "fit_inputs", "subsample_search", ".tpx_native_fit",
            "block_residuals", "local_search", "local_parts", "tpx_local_layout_cpp",
            "local_blocks", "add_local_scale", "finish_tpx", "support_reference", "local_digest",
            "canonical_order", "subsample_rows", "local_fit", "bound_prediction",
            "prediction_inputs", "check_tpx_object")
for (nm in phases) wrap(nm)
s <- real_case(set, split)
t0 <- cpu_now()
fit <- suppressMessages(tpx(s$formula, data = s$train))
t1 <- cpu_now()
log$phase <- "predict"
pr <- suppressWarnings(predict(fit, s$test, interval = "prediction", level = 0.9))
t2 <- cpu_now()
print(fit)
cat(sprintf("%s split %d: fit %.1f CPU s (%.1f elapsed), predict %.1f CPU s (%.1f elapsed)\n",
            set, split, (t1 - t0)[["cpu"]], (t1 - t0)[["elapsed"]], (t2 - t1)[["cpu"]],
            (t2 - t1)[["elapsed"]]))
rows <- do.call(rbind, log$rows)
agg <- aggregate(cbind(cpu, elapsed) ~ phase + name + caller, data = rows, FUN = sum)
agg$calls <- aggregate(cpu ~ phase + name + caller, data = rows, FUN = length)$cpu
agg <- agg[order(agg$phase, -agg$cpu), ]
print(agg, row.names = FALSE, digits = 3)
saveRDS(list(rows = rows, fit_cpu = (t1 - t0)[["cpu"]], predict_cpu = (t2 - t1)[["cpu"]]),
        file.path(tempdir(), "phases.rds"))
