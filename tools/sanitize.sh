#!/usr/bin/env bash
# Builds TPX with AddressSanitizer + UndefinedBehaviorSanitizer into a library
# of its own and runs the whole testthat suite with the sanitizer runtime
# preloaded into R. Fails on a test failure and on any sanitizer report.
#   usage: tools/sanitize.sh SANITIZED_LIB DEPS_LIB
set -uo pipefail
cd "$(dirname "$0")/.."
san_lib=${1:?sanitized library}
deps_lib=${2:?dependency library}
build=.san-build
log=.san-build.log

# R's C++ compiler, so that the runtime matches the one the objects need.
cxx=$(R CMD config CXX | awk '{print $1}')
asan=$($cxx -print-file-name=libasan.so)
if [ ! -e "$asan" ] || [ "${asan#/}" = "$asan" ]; then
  echo "sanitize: $cxx has no libasan.so (Debian: libasan8, pulled in by g++)" >&2
  exit 1
fi

# Build from a fresh copy: objects in src/ are never mixed between the
# sanitized and the ordinary build, and R's make knows nothing of headers.
rm -rf "$build" && mkdir -p "$build" "$san_lib"
tar -cf - --exclude=./.git --exclude='./.Rlib*' --exclude=./.check \
  --exclude="./$build" --exclude="./$log" --exclude='*.o' --exclude='*.so' \
  --exclude='./tests/cpp/*.bin' . | tar -xf - -C "$build"
if ! R_MAKEVARS_USER="$PWD/tools/Makevars-sanitize" R_LIBS="$deps_lib" \
     R CMD INSTALL --no-multiarch --no-test-load -l "$san_lib" "$build"; then
  echo "sanitize: the instrumented build failed" >&2
  exit 1
fi
rm -rf "$build"
build_secs=$SECONDS

# R itself leaks by design, so leak detection is off; an undefined-behaviour
# report halts. Child R processes of the tests inherit all of this.
LD_PRELOAD="$asan" \
  ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  R_LIBS="$san_lib:$deps_lib" Rscript --vanilla tools/run-tests.R 2>&1 | tee "$log"
status=${PIPESTATUS[0]}

# A report may come from a child process whose exit status nobody checks.
reports='ERROR: AddressSanitizer.*|[^ ]*:[0-9]+:[0-9]+: runtime error: .*'
if grep -qE "$reports" "$log"; then
  echo "sanitize: sanitizer report(s):" >&2
  grep -oE "$reports" "$log" >&2
  status=1
fi
grep -E '^testthat: ' "$log" || echo "testthat: no summary (R stopped early; see $log)"
echo "sanitize: build ${build_secs} s, tests $((SECONDS - build_secs)) s"
exit "$status"
