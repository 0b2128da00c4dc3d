# The two commands: `make demo` (fit and predict on a small data set) and
# `make test` (the whole test suite). Both install what is missing first.
LIB := $(CURDIR)/.Rlib
RUN := R_LIBS=$(LIB) Rscript --vanilla

.PHONY: deps install demo test cpp-test

deps:
	bash tools/install-deps.sh

install: deps
	mkdir -p $(LIB)
	R CMD INSTALL --no-multiarch -l $(LIB) .

demo: install
	$(RUN) tools/demo.R

test: install
	$(RUN) tools/run-tests.R
