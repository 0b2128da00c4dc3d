#!/usr/bin/env bash
# Installs the R packages TPX needs that are missing: Debian's prebuilt,
# pinned r-cran-* packages when running as root on Debian, CRAN otherwise.
set -euo pipefail

# knitr, rmarkdown (and pandoc) build the vignette for `make check`.
R_PKGS="Rcpp RcppArmadillo RcppEigen nloptr testthat knitr rmarkdown"
# Debian bookworm builds, pinned; an unpinned install is the fallback when a
# point release has replaced one of them.
DEB_PINNED="r-cran-rcpp=1.0.10-1 r-cran-rcpparmadillo=0.12.0.1.0-1 r-cran-rcppeigen=0.3.3.9.3-1 r-cran-nloptr=2.0.3-1 r-cran-testthat r-cran-knitr r-cran-rmarkdown"
is_debian_root() {
  [ "$(id -u)" = 0 ] && [ -f /etc/debian_version ] && command -v apt-get >/dev/null
}

# The standalone C++ tests run the searches on Debian's NLopt.
if [ ! -f /usr/include/nlopt.h ]; then
  if is_debian_root; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libnlopt-dev ||
      { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libnlopt-dev; }
  else
    echo "note: NLopt's headers are missing; 'make cpp-test' needs them (libnlopt-dev)" >&2
  fi
fi

# pandoc builds the vignette, qpdf is what R CMD check --as-cran uses on PDFs.
for tool in pandoc qpdf; do
  if ! command -v "$tool" >/dev/null; then
    if is_debian_root; then
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$tool" ||
        { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$tool"; }
    else
      echo "note: $tool is missing; 'make check' needs it" >&2
    fi
  fi
done

missing=$(Rscript --vanilla -e "pk <- strsplit('$R_PKGS', ' ')[[1]]; ok <- vapply(pk, function(p) nzchar(system.file(package = p)), logical(1)); cat(pk[!ok])")
if [ -z "$missing" ]; then
  exit 0
fi
echo "installing R packages: $missing"

if is_debian_root; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  if ! apt-get install -y -qq --no-install-recommends $DEB_PINNED; then
    echo "pinned versions unavailable; installing the current Debian builds"
    apt-get install -y -qq --no-install-recommends ${DEB_PINNED//=[^ ]*/}
  fi
else
  Rscript --vanilla -e "
    lib <- Sys.getenv('R_LIBS_USER'); dir.create(lib, recursive = TRUE, showWarnings = FALSE)
    install.packages(strsplit('$missing', ' ')[[1]], lib = lib, repos = 'https://cloud.r-project.org')"
fi
