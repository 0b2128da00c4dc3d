// The dense kernels built for AVX2 and FMA. This file is compiled with its own
// instruction-set flags (see Makevars.in) and includes nothing but the
// kernels: every function it holds, Eigen's included, lives in namespaces of
// its own, so none can replace a baseline one when the library is linked.
#include "kernel_sets.h"

#if defined(TPX_BUILD_AVX2)
#define Eigen tpx_avx2_Eigen
#define TPX_KERNEL_SET avx2
#include <tpx/linalg/dense_kernels.hpp>

const tpx::linalg::KernelSet* tpx_avx2_kernels() { return &tpx::linalg::avx2::kernel_set(); }
#else
const tpx::linalg::KernelSet* tpx_avx2_kernels() { return nullptr; }
#endif
