# The two commands: `make demo` (fit and predict on a small data set) and
# `make test` (the whole test suite). Both install what is missing first.
LIB := $(CURDIR)/.Rlib
RUN := R_LIBS=$(LIB) Rscript --vanilla
# Compile the package's sources in parallel.
JOBS := MAKEFLAGS=-j$(shell nproc 2>/dev/null || echo 2)

.PHONY: deps install demo test check cpp-test

deps:
	bash tools/install-deps.sh

# Installed from the built tarball, so that the vignette is built and
# vignette("tpx", package = "TPX") finds it.
install: deps
	mkdir -p $(LIB) .build
	rm -f .build/TPX_*.tar.gz
	cd .build && $(JOBS) R_LIBS=$(LIB) R CMD build --no-manual ..
	$(JOBS) R_LIBS=$(LIB) R CMD INSTALL --no-multiarch -l $(LIB) .build/TPX_*.tar.gz

demo: install
	$(RUN) tools/demo.R

# Both suites run; the target fails when either does.
test: install
	@status=0; \
	$(MAKE) --no-print-directory cpp-test || status=1; \
	$(RUN) tools/run-tests.R || status=1; \
	exit $$status

# Internals that no registered routine reaches, built from the same sources
# without R (-DTPX_STANDALONE) against the Armadillo headers RcppArmadillo ships.
CPP_TEST_BIN := tests/cpp/test_internals.bin
CPP_TEST_SRC := tests/cpp/test_internals.cpp src/kd_tree.cpp src/neighbours.cpp \
	src/distances.cpp src/initial_objective.cpp src/search_bounds.cpp \
	src/intervals.cpp src/kernel.cpp
ARMA_INC = $(shell Rscript --vanilla -e 'cat(system.file("include", package = "RcppArmadillo"))')

STATS_TEST_BIN := tests/cpp/test_statistics.bin
STATS_TEST_SRC := tests/cpp/test_statistics.cpp src/statistics.cpp src/kernel.cpp \
	src/distances.cpp src/main_objective.cpp src/neighbours.cpp src/kd_tree.cpp \
	src/neighbour_scale.cpp src/search_bounds.cpp

$(CPP_TEST_BIN): $(CPP_TEST_SRC) $(wildcard src/*.h) tests/cpp/check.h
	$(CXX) -std=c++17 -O2 -Wall -Wextra -DTPX_STANDALONE -Isrc -I$(ARMA_INC) \
		-o $@ $(CPP_TEST_SRC) -llapack -lblas

$(STATS_TEST_BIN): $(STATS_TEST_SRC) $(wildcard src/*.h) tests/cpp/check.h
	$(CXX) -std=c++17 -O2 -Wall -Wextra -DTPX_STANDALONE -Isrc -I$(ARMA_INC) \
		-o $@ $(STATS_TEST_SRC) -llapack -lblas

cpp-test: deps $(CPP_TEST_BIN) $(STATS_TEST_BIN)
	@status=0; ./$(CPP_TEST_BIN) || status=1; ./$(STATS_TEST_BIN) || status=1; exit $$status

# Build the tarball and check it as CRAN would, without the checks that need
# the network (CRAN incoming, and the clock check of file timestamps).
check: deps
	rm -rf .check && mkdir -p .check
	cd .check && $(JOBS) R_LIBS=$(LIB) R CMD build --no-manual ..
	cd .check && _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_CRAN_INCOMING_=false \
	  _R_CHECK_SYSTEM_CLOCK_=false \
	  $(JOBS) R_LIBS=$(LIB) R CMD check --as-cran --no-manual TPX_*.tar.gz
	@! grep -E '^Status: .*(WARNING|ERROR)' .check/TPX.Rcheck/00check.log
