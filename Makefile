# The two commands: `make demo` (fit and predict on a small data set) and
# `make test` (the whole test suite). Both install what is missing first:
# `make demo` only what fitting and predicting need, `make test` also the
# extras (`make extras`: the test, check and vignette tools and the tidymodels
# packages).
LIB := $(CURDIR)/.Rlib
RUN := R_LIBS=$(LIB) Rscript --vanilla
# Compile the package's sources in parallel.
JOBS := MAKEFLAGS=-j$(shell nproc 2>/dev/null || echo 2)

.PHONY: deps extras install install-doc demo test check check-readme readme-cpp cpp-test sanitize bench bench-large bench-openblas bench-linalg bench-huge bench-local-designs

deps:
	bash tools/install-deps.sh

extras:
	bash tools/install-deps.sh --extras

# Compiled once, straight from the sources (no vignette, so nothing is
# compiled twice); again only when a source has changed since.
PKG_SOURCES := DESCRIPTION NAMESPACE $(wildcard R/*.R src/*.cpp src/*.h src/Makevars.in src/Makevars.win) configure \
  $(shell find inst -type f)
INSTALLED := $(LIB)/TPX/DESCRIPTION

$(INSTALLED): $(PKG_SOURCES)
	mkdir -p $(LIB)
	$(JOBS) R_LIBS=$(LIB) R CMD INSTALL --no-multiarch -l $(LIB) .

install: deps
	@$(MAKE) --no-print-directory $(INSTALLED)

# With the vignette, for vignette("tpx", package = "TPX"): the tarball is
# built (which compiles the package to run the vignette), then installed.
install-doc: extras
	mkdir -p $(LIB) .build
	rm -f .build/TPX_*.tar.gz
	cd .build && $(JOBS) R_LIBS=$(LIB) R CMD build --no-manual ..
	$(JOBS) R_LIBS=$(LIB) R CMD INSTALL --no-multiarch -l $(LIB) .build/TPX_*.tar.gz

demo: install
	$(RUN) tools/demo.R

# Both suites run; the target fails when either does.
test: extras install
	@status=0; \
	$(MAKE) --no-print-directory cpp-test || status=1; \
	$(RUN) tools/run-tests.R || status=1; \
	exit $$status

# The C++ tests: each tests/cpp/test_*.cpp is one program built against the
# header-only core in inst/include alone (no R), the Armadillo headers that
# RcppArmadillo ships, and Debian's NLopt for the searches.
ARMA_INC = $(shell Rscript --vanilla -e 'cat(system.file("include", package = "RcppArmadillo"))')
EIGEN_INC = $(shell Rscript --vanilla -e 'cat(system.file("include", package = "RcppEigen"))')
# -isystem keeps Armadillo's and Eigen's own warnings out.
CORE_FLAGS = -std=c++17 -pthread -Iinst/include -isystem $(ARMA_INC) -isystem $(EIGEN_INC)
CPP_TESTS := $(patsubst %.cpp,%.bin,$(wildcard tests/cpp/test_*.cpp))
CORE_HEADERS := $(shell find inst/include -name '*.hpp')

tests/cpp/%.bin: tests/cpp/%.cpp $(CORE_HEADERS) $(wildcard tests/cpp/*.h)
	$(CXX) -O2 -Wall -Wextra $(CORE_FLAGS) -o $@ $< -lnlopt -llapack -lblas

# The core's C++ example (inst/include/tpx/README.md) is
# tests/cpp/test_readme_example.cpp, built and run with the other programs;
# the notes' block must be that file's text.
README_CPP := tests/cpp/test_readme_example.cpp
CORE_NOTES := inst/include/tpx/README.md
readme-cpp:
	@awk '/^## Using the core/ { s = 1 } s && /^```cpp$$/ { f = 1; next } f && /^```$$/ { exit } f { print }' \
	  $(CORE_NOTES) | cmp -s - $(README_CPP) || \
	  { echo "$(CORE_NOTES): the C++ example is not the text of $(README_CPP)"; exit 1; }

cpp-test: extras readme-cpp $(CPP_TESTS)
	@status=0; for t in $(CPP_TESTS); do ./$$t || status=1; done; exit $$status

# Per-step timings of the linear algebra at n = 1000 and 2000 (not in CI),
# compiled with R's own optimisation flags so the figures are the package's.
# BENCH_ARGS passes options, e.g. BENCH_ARGS="1000 --threads 1 --cpu".
LINALG_BENCH_BIN := bench/linalg_floor.bin

$(LINALG_BENCH_BIN): bench/linalg_floor.cpp $(CORE_HEADERS)
	$(CXX) $(shell R CMD config CXXFLAGS) $(CORE_FLAGS) -o $@ $< -llapack -lblas

bench-linalg: deps $(LINALG_BENCH_BIN)
	./$(LINALG_BENCH_BIN) $(BENCH_ARGS)

# Build the tarball and check it as CRAN would, without the checks that need
# the network (CRAN incoming, and the clock check of file timestamps).
check: extras
	rm -rf .check && mkdir -p .check
	cd .check && $(JOBS) R_LIBS=$(LIB) R CMD build --no-manual ..
	cd .check && _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_CRAN_INCOMING_=false \
	  _R_CHECK_SYSTEM_CLOCK_=false \
	  $(JOBS) R_LIBS=$(LIB) R CMD check --as-cran --no-manual TPX_*.tar.gz
	@! grep -E '^Status: .*(WARNING|ERROR)' .check/TPX.Rcheck/00check.log

# Benchmarks (not run by CI; see bench/README.md). TPX against its floor
# and against hetGP, DiceKriging and laGP, which go into a library of the
# benchmark's own. `make bench BENCH_SIZES=250` is the quick run.
BENCH_ENV := R_LIBS=$(LIB) $(if $(BENCH_SIZES),TPX_BENCH_SIZES=$(BENCH_SIZES))

bench: install
	Rscript bench/install-peers.R
	$(BENCH_ENV) Rscript --vanilla bench/run.R
	@$(MAKE) --no-print-directory bench-large

# Large data with the default fit on every core, each case in a process of
# its own so that its peak memory is its own (bench/results/large.md);
# LARGE_CASES picks cases, e.g. LARGE_CASES="default:5000 full:3000".
LARGE_CASES ?= full:2000 default:2000 full:3000 default:3000 default:5000 default:5000:piston \
  default:10000 default:10000:piston default:20000
bench-large: install
	@append=0; for c in $(LARGE_CASES); do \
	  TPX_LARGE_APPEND=$$append TPX_THREADS=$$(nproc) R_LIBS=$(LIB) Rscript --vanilla bench/large.R $$c || exit 1; \
	  append=1; \
	done

# Many rows: the local model beside the exact one (up to 20,000 rows) and
# beside GpGp and laGP's aGP, 10,000 held-out rows, each case in a process of
# its own on 2 threads (bench/results/huge.md); HUGE_CASES picks cases, e.g.
# HUGE_CASES="local:20000 exact:20000". The million-row cases take hours on
# two cores. future-W: the local model over a multisession plan of W workers.
HUGE_SETS := borehole piston
HUGE_CASES ?= $(foreach d,$(HUGE_SETS),local:20000:$(d) exact:20000:$(d) gpgp:20000:$(d) lagp:20000:$(d) \
  local:100000:$(d) gpgp:100000:$(d) lagp:100000:$(d) local:1000000:$(d)) \
  future-1:100000 future-2:100000
bench-huge: install
	Rscript bench/install-peers.R
	@for c in $(HUGE_CASES); do \
	  TPX_THREADS=2 R_LIBS=$(LIB) Rscript --vanilla bench/huge.R $$c || exit 1; \
	done

# The designs of the local model measured against each other: blocks of 200
# and 400 rows against each point's own 50 or 100 nearest rows, and the exact
# model, at 10,000 rows, on one thread.
DESIGN_CASES ?= $(foreach d,$(HUGE_SETS),exact:10000:$(d) local-200:10000:$(d) local:10000:$(d) \
  nn-50:10000:$(d) nn-100:10000:$(d))
bench-local-designs: install
	@for c in $(DESIGN_CASES); do \
	  TPX_THREADS=1 R_LIBS=$(LIB) Rscript --vanilla bench/huge.R $$c || exit 1; \
	done

# The same with OpenBLAS, unpacked under bench/ rather than installed.
bench-openblas: install
	Rscript bench/install-peers.R
	$(BENCH_ENV) bash bench/openblas.sh

# The test suite against a build instrumented with AddressSanitizer and
# UndefinedBehaviorSanitizer, installed into a library of its own; any
# sanitizer report fails the target.
SAN_LIB := $(CURDIR)/.Rlib-san
sanitize: extras
	$(JOBS) bash tools/sanitize.sh $(SAN_LIB) $(LIB)

# The README's example run again, its output compared with what the README
# shows (`R_LIBS=.Rlib Rscript tools/check-readme.R --update` rewrites it).
check-readme: install
	$(RUN) tools/check-readme.R
