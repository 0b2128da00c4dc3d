# Runs the testthat suite against the installed package and ends with a
# "N passed, N failed" line; exits non-zero when anything failed.
suppressPackageStartupMessages(library(testthat))
# Not a CRAN run: the checks that CRAN skips (child processes and signals) run too.
if (!nzchar(Sys.getenv("NOT_CRAN"))) Sys.setenv(NOT_CRAN = "true")
# Without a time zone, packages that ask for one (lubridate, under tune) ask
# timedatectl, which a machine without systemd answers with a warning.
if (!nzchar(Sys.getenv("TZ"))) Sys.setenv(TZ = "UTC")
res <- testthat::test_dir("tests/testthat", package = "TPX", load_package = "installed",
                          reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                          stop_on_failure = FALSE)
df <- as.data.frame(res)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
cat(sprintf("\ntestthat: %d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0 || passed == 0) 1 else 0)
