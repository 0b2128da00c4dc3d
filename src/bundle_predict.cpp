// One translation unit for the prediction routines, the options and the
// registration (see bundle_fit.cpp for why).
#include "RcppExports.cpp"
#include "memory.cpp"
#include "kernel_choice.cpp"
#include "linalg_options.cpp"
#include "prediction.cpp"
#include "local_scale.cpp"
#include "local.cpp"
