# The two commands: `make demo` (fit and predict on a small data set) and
# `make test` (the whole test suite). Both install what is missing first.
LIB := $(CURDIR)/.Rlib
RUN := R_LIBS=$(LIB) Rscript --vanilla

.PHONY: deps install demo test check cpp-test

deps:
	bash tools/install-deps.sh

install: deps
	mkdir -p $(LIB)
	R CMD INSTALL --no-multiarch -l $(LIB) .

demo: install
	$(RUN) tools/demo.R

test: install
	$(RUN) tools/run-tests.R

# Build the tarball and check it as CRAN would, without the checks that need
# the network (CRAN incoming, and the clock check of file timestamps).
check: deps
	rm -rf .check && mkdir -p .check
	cd .check && R_LIBS=$(LIB) R CMD build --no-manual ..
	cd .check && _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_CRAN_INCOMING_=false \
	  _R_CHECK_SYSTEM_CLOCK_=false \
	  R_LIBS=$(LIB) R CMD check --as-cran --no-manual TPX_*.tar.gz
