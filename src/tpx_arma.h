// The one place the numerical code gets Armadillo from: RcppArmadillo inside the
// package build, plain Armadillo for the standalone C++ test programs.
#ifndef TPX_ARMA_H
#define TPX_ARMA_H

#ifdef TPX_STANDALONE
#include <armadillo>
#else
#include <RcppArmadillo.h>
#endif

#endif
