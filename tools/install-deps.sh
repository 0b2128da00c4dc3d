#!/usr/bin/env bash
# Installs what TPX needs that is missing: Debian's prebuilt r-cran-*
# packages when running as root on Debian (CRAN into the user library
# otherwise), then from CRAN into the project library ./.Rlib the packages
# Debian does not have (parsnip, workflows) with whatever newer rlang, vctrs,
# cli or hardhat they require. `R_LIBS=.Rlib` sees those first.
set -euo pipefail
cd "$(dirname "$0")/.."
LIB="$(pwd)/.Rlib"

# knitr, rmarkdown (and pandoc) build the vignette; the rest are imported or
# used by the tests, the vignette and parallel prediction.
R_PKGS="Rcpp RcppArmadillo RcppEigen nloptr testthat knitr rmarkdown hardhat generics broom tibble cli future future.apply recipes parallelly"
# Debian bookworm builds, pinned where the build depends on them; an unpinned
# install is the fallback when a point release has replaced one of them.
DEB_PINNED="r-cran-rcpp=1.0.10-1 r-cran-rcpparmadillo=0.12.0.1.0-1 r-cran-nloptr=2.0.3-1 r-cran-testthat r-cran-knitr r-cran-rmarkdown r-cran-hardhat r-cran-generics r-cran-broom r-cran-future r-cran-future.apply r-cran-recipes r-cran-tibble r-cran-cli r-cran-rcppeigen r-cran-parallelly"
# Not in Debian: from CRAN into the project library.
CRAN_PKGS="parsnip workflows"
is_debian_root() {
  [ "$(id -u)" = 0 ] && [ -f /etc/debian_version ] && command -v apt-get >/dev/null
}
apt_updated=0
apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  if [ "$apt_updated" = 0 ]; then apt-get update -qq; apt_updated=1; fi
  apt-get install -y -qq --no-install-recommends "$@"
}

# pandoc builds the vignette, qpdf is what R CMD check --as-cran uses on PDFs.
for tool in pandoc qpdf; do
  if ! command -v "$tool" >/dev/null; then
    if is_debian_root; then
      apt_install "$tool"
    else
      echo "note: $tool is missing; 'make check' needs it" >&2
    fi
  fi
done
# NLopt's headers: the standalone C++ tests run the searches on Debian's NLopt.
if is_debian_root && ! dpkg -s libnlopt-dev >/dev/null 2>&1; then
  apt_install libnlopt-dev
fi

missing=$(Rscript --vanilla -e "pk <- strsplit('$R_PKGS', ' ')[[1]]; ok <- vapply(pk, function(p) nzchar(system.file(package = p)), logical(1)); cat(pk[!ok])")
if [ -n "$missing" ]; then
  echo "installing R packages: $missing"
  if is_debian_root; then
    if ! apt_install $DEB_PINNED; then
      echo "pinned versions unavailable; installing the current Debian builds"
      apt_install ${DEB_PINNED//=[^ ]*/}
    fi
  else
    Rscript --vanilla -e "
      lib <- Sys.getenv('R_LIBS_USER'); dir.create(lib, recursive = TRUE, showWarnings = FALSE)
      install.packages(strsplit('$missing', ' ')[[1]], lib = lib, repos = 'https://cloud.r-project.org')"
  fi
fi

# Installs only what is missing or too old, so a second run does nothing.
R_LIBS="$LIB" Rscript --vanilla tools/install-cran.R "$LIB" $CRAN_PKGS
