// One translation unit for the fitting routines and the glue they share.
// Every glue file includes Rcpp, Armadillo and the core, and parsing those
// alone takes longer than compiling any one file's own code; compiled
// together they are parsed once and their templates instantiated once.
// Each file stays one concept; configure compiles a file that no bundle
// includes on its own. Two bundles, not one, so that a build on two cores
// runs them side by side.
#include "args.cpp"
#include "interrupt.cpp"
#include "nlopt_minimiser.cpp"
#include "fit_object.cpp"
#include "fit.cpp"
#include "initial_lengthscale.cpp"
#include "loo.cpp"
#include "neighbours.cpp"
