#!/usr/bin/env bash
# Installs what TPX needs that is missing, in two layers.
#   tools/install-deps.sh            what fitting and predicting need (make demo)
#   tools/install-deps.sh --extras   also what the tests, the check, the
#                                    vignette and the tidymodels interface use
# R packages come from Debian's prebuilt r-cran-* packages when running as
# root on Debian (from the configured CRAN repositories into the user library
# otherwise). The extras Debian lacks or ships too old (parsnip, workflows,
# tune, ... with the newer rlang, vctrs and cli they require) go from CRAN into
# the project library ./.Rlib, which `R_LIBS=.Rlib` sees first.
set -euo pipefail
cd "$(dirname "$0")/.."
LIB="$(pwd)/.Rlib"
extras=0
[ "${1:-}" = "--extras" ] && extras=1

# Imported or linked to by the package.
CORE_PKGS="Rcpp RcppArmadillo RcppEigen nloptr cli hardhat generics tibble parallelly withr rlang checkmate vctrs"
# Debian bookworm builds, pinned where the build depends on them; an unpinned
# install is the fallback when a point release has replaced one of them.
CORE_DEB="r-cran-rcpp=1.0.10-1 r-cran-rcpparmadillo=0.12.0.1.0-1 r-cran-rcppeigen r-cran-nloptr=2.0.3-1 r-cran-cli r-cran-hardhat r-cran-generics r-cran-tibble r-cran-parallelly r-cran-withr r-cran-rlang r-cran-checkmate r-cran-vctrs"
# Used by the tests, the vignette (knitr, rmarkdown and pandoc build it),
# broom's verbs, parallel prediction and its progress from the workers.
EXTRA_PKGS="testthat knitr rmarkdown broom future future.apply progressr recipes"
EXTRA_DEB="r-cran-testthat r-cran-knitr r-cran-rmarkdown r-cran-broom r-cran-future r-cran-future.apply r-cran-progressr r-cran-recipes"
# Not in Debian, or too old there: from CRAN into the project library.
EXTRA_CRAN="parsnip workflows tune dials rsample yardstick"

is_debian_root() {
  [ "$(id -u)" = 0 ] && [ -f /etc/debian_version ] && command -v apt-get >/dev/null
}
apt_updated=0
apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  if [ "$apt_updated" = 0 ]; then apt-get update -qq; apt_updated=1; fi
  apt-get install -y -qq --no-install-recommends "$@"
}

# The R packages of a layer that no library has yet, from Debian or CRAN.
install_layer() {
  local pkgs="$1" deb="$2" missing
  missing=$(Rscript --vanilla -e "pk <- strsplit('$pkgs', ' ')[[1]]; ok <- vapply(pk, function(p) nzchar(system.file(package = p)), logical(1)); cat(pk[!ok])")
  [ -z "$missing" ] && return 0
  echo "installing R packages: $missing"
  if is_debian_root; then
    if ! apt_install $deb; then
      echo "pinned versions unavailable; installing the current Debian builds"
      apt_install ${deb//=[^ ]*/}
    fi
  else
    # Not --vanilla: the repositories are the ones R is configured with.
    Rscript tools/install-cran.R --user $missing
  fi
}

install_layer "$CORE_PKGS" "$CORE_DEB"
[ "$extras" = 0 ] && exit 0

# pandoc builds the vignette, qpdf is what R CMD check --as-cran uses on
# PDFs, checkbashisms (Debian's devscripts) what it uses on the configure
# script. Each as command:package.
for entry in pandoc:pandoc qpdf:qpdf checkbashisms:devscripts; do
  tool=${entry%%:*}
  if ! command -v "$tool" >/dev/null; then
    if is_debian_root; then
      apt_install "${entry#*:}"
    else
      echo "note: $tool is missing; 'make check' needs it" >&2
    fi
  fi
done
# NLopt's headers: the standalone C++ tests run the searches on Debian's NLopt.
if is_debian_root && ! dpkg -s libnlopt-dev >/dev/null 2>&1; then
  apt_install libnlopt-dev
fi
install_layer "$EXTRA_PKGS" "$EXTRA_DEB"
# Installs only what is missing or too old, so a second run does nothing.
R_LIBS="$LIB" Rscript tools/install-cran.R "$LIB" $EXTRA_CRAN
