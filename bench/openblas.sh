#!/usr/bin/env bash
# Runs the benchmark with OpenBLAS instead of the BLAS R was set up with,
# without touching the system: Debian's libopenblas0-pthread is unpacked
# into bench/.openblas, and R is started with that directory first on its
# library path, so that the libblas.so.3 and liblapack.so.3 that R loads
# are OpenBLAS's. The script stops unless R then reports OpenBLAS.
#
# Usage (from the package root, after `make install`):
#   bash bench/openblas.sh                 # the whole benchmark
#   bash bench/openblas.sh bench/parallel.R
# Settings as for bench/run.R (TPX_BENCH_SIZES=250,500 for a quick run).
set -euo pipefail
cd "$(dirname "$0")/.."
dest=bench/.openblas
# The package's own directory already names its libraries libblas.so.3 and
# liblapack.so.3, the names R opens, next to libopenblas.so.0 they load.
libdir=$dest/root/usr/lib/x86_64-linux-gnu/openblas-pthread
if [ ! -e "$libdir/libblas.so.3" ]; then
  mkdir -p "$dest"
  ( cd "$dest" && rm -f libopenblas0-pthread_*.deb && apt-get download libopenblas0-pthread )
  dpkg-deb -x "$dest"/libopenblas0-pthread_*.deb "$dest/root"
fi
libdir=$(cd "$libdir" && pwd)
# R's start-up script builds LD_LIBRARY_PATH from R_LD_LIBRARY_PATH; keep
# its own entries after ours.
export R_LD_LIBRARY_PATH="$libdir:$(R RHOME)/lib:/usr/lib/x86_64-linux-gnu"
export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

blas=$(Rscript --vanilla -e 'cat(sessionInfo()$BLAS, La_library(), sep = "\n")')
echo "$blas"
if ! grep -q openblas <<<"$(head -1 <<<"$blas")" || ! grep -q openblas <<<"$(tail -1 <<<"$blas")"; then
  echo "R does not load OpenBLAS from $libdir; not running the benchmark" >&2
  exit 1
fi
export R_LIBS="${R_LIBS:-$PWD/.Rlib}"
export TPX_BENCH_LABEL="${TPX_BENCH_LABEL:-openblas}"
exec Rscript --vanilla "${1:-bench/run.R}" "${@:2}"
