# Installs CRAN packages into a project library together with every
# dependency whose installed version is too old for them (Debian ships older
# rlang, vctrs, cli and hardhat than current parsnip needs; install.packages()
# alone installs only missing dependencies and ignores version requirements).
#
# The packages come from the repositories R is configured with
# (getOption("repos"), set in Rprofile.site or ~/.Rprofile); run it without
# --vanilla, which skips those files.
#
# Usage: Rscript tools/install-cran.R LIB PKG...
#        Rscript tools/install-cran.R --user PKG...   (into R_LIBS_USER)
args <- commandArgs(trailingOnly = TRUE)
lib <- if (identical(args[1], "--user")) Sys.getenv("R_LIBS_USER") else args[1]
wanted <- args[-1]
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
.libPaths(c(lib, .libPaths()))
have <- vapply(wanted, function(p) nzchar(system.file(package = p)), logical(1))
if (all(have)) quit(status = 0)
repos <- getOption("repos")
if (!length(repos) || all(is.na(repos) | repos == "@CRAN@" | !nzchar(repos))) {
  message("No package repository is configured, so ", paste(wanted[!have], collapse = ", "),
          " cannot be installed.\nSet one in ~/.Rprofile, e.g. options(repos = c(CRAN = \"<mirror>\")) ",
          "with a mirror from chooseCRANmirror(), then run make again.")
  quit(status = 1)
}
repos <- repos[!is.na(repos) & repos != "@CRAN@" & nzchar(repos)]
db <- utils::available.packages(repos = repos)
base_pkgs <- rownames(utils::installed.packages(priority = "base"))

installed_version <- function(p) {
  v <- tryCatch(utils::packageDescription(p, lib.loc = .libPaths(), fields = "Version"),
                warning = function(w) NA)
  if (is.na(v)) NA else package_version(v)
}

# name -> highest minimum version asked for by the closure of `wanted`
requirements <- function(pkgs) {
  need <- list()
  queue <- pkgs
  seen <- character(0)
  for (p in pkgs) need[[p]] <- package_version("0.0")
  while (length(queue)) {
    p <- queue[1]; queue <- queue[-1]
    if (p %in% seen || !p %in% rownames(db)) next
    seen <- c(seen, p)
    fields <- db[p, c("Depends", "Imports", "LinkingTo")]
    deps <- tools:::.split_dependencies(fields[!is.na(fields)])
    for (d in deps) {
      name <- d$name
      if (name == "R" || name %in% base_pkgs) next
      v <- if (!is.null(d$version)) package_version(d$version) else package_version("0.0")
      if (is.null(need[[name]]) || v > need[[name]]) need[[name]] <- v
      queue <- c(queue, name)
    }
  }
  need
}

need <- requirements(wanted)
todo <- names(need)[vapply(names(need), function(p) {
  have <- installed_version(p)
  is.na(have) || have < need[[p]]
}, logical(1))]
if (!length(todo)) {
  cat("CRAN packages: nothing to install\n")
  quit(status = 0)
}
unknown <- setdiff(todo, rownames(db))
if (length(unknown)) stop("not on CRAN for this R: ", paste(unknown, collapse = ", "))
cat("installing from CRAN into", lib, ":", paste(todo, collapse = " "), "\n")
Sys.setenv(MAKEFLAGS = Sys.getenv("MAKEFLAGS", "-j2"))
utils::install.packages(todo, lib = lib, repos = repos, dependencies = FALSE, quiet = TRUE)
missing <- todo[vapply(todo, function(p) !nzchar(system.file(package = p, lib.loc = lib)), logical(1))]
if (length(missing)) stop("failed to install: ", paste(missing, collapse = ", "))
