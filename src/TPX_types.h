// Included first by RcppExports.cpp, whose routines take and return R objects
// only. RcppEigen.h is skipped there: its sparse and unsupported modules
// instantiate a class whose -Wignored-attributes warning GCC reports even under
// a diagnostic pragma, and nothing in that file uses Eigen. The core reaches
// Eigen through tpx/third_party.hpp, which silences the rest.
#ifndef TPX_TYPES_H
#define TPX_TYPES_H

#define RcppEigen__RcppEigen__h

#endif
