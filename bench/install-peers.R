# Installs the packages the benchmarks compare against (the Gaussian-process
# packages hetGP, DiceKriging, laGP, GpGp; ranger's forest for bench/real.R)
# and the real data sets' packages (ggplot2, nycflights13; modeldata, AER, ISLR2 for
# bench/real-shapes.R) from CRAN into a
# library of the benchmark's own,
# bench/.Rlib-peers (or TPX_PEERS_LIB), when they are missing (Debian lacks most of them), and
# the package itself does not need them.
# Usage (from the package root): Rscript bench/install-peers.R
lib <- Sys.getenv("TPX_PEERS_LIB", file.path("bench", ".Rlib-peers"))
dir.create(lib, showWarnings = FALSE, recursive = TRUE)
.libPaths(c(normalizePath(lib), .libPaths()))
# fields: GpGp's fit_model() calls it, though GpGp only suggests it
peers <- c("hetGP", "DiceKriging", "laGP", "GpGp", "fields", "ranger", "ggplot2", "nycflights13",
           "modeldata", "AER", "ISLR2")
missing <- peers[!vapply(peers, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing)) {
  # The repositories R is configured with; Rscript --vanilla would skip them.
  repos <- getOption("repos")
  repos <- repos[!is.na(repos) & repos != "@CRAN@" & nzchar(repos)]
  if (!length(repos)) {
    stop("no package repository is configured (getOption(\"repos\")); set one in ",
         "~/.Rprofile, e.g. with a mirror from chooseCRANmirror(), and run without --vanilla",
         call. = FALSE)
  }
  Sys.setenv(MAKEFLAGS = "-j2")
  install.packages(missing, lib = lib, repos = repos,
                   dependencies = c("Depends", "Imports", "LinkingTo"), quiet = TRUE)
}
still <- peers[!vapply(peers, requireNamespace, logical(1), quietly = TRUE)]
if (length(still)) stop("could not install: ", paste(still, collapse = ", "))
cat("peers ready in", lib, ":",
    paste(sprintf("%s %s", peers, vapply(peers, function(p) format(packageVersion(p)), "")),
          collapse = ", "), "\n")
