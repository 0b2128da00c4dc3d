// The dense kernels built for AVX-512 (F, DQ, VL, BW) with FMA. This file is compiled with its own
// instruction-set flags (see Makevars.in) and includes nothing but the
// kernels: every function it holds, Eigen's included, lives in namespaces of
// its own, so none can replace a baseline one when the library is linked.
#include "kernel_sets.h"

#if defined(TPX_BUILD_AVX512)
#define Eigen tpx_avx512_Eigen
#define TPX_KERNEL_SET avx512
#include <tpx/linalg/dense_kernels.hpp>

const tpx::linalg::KernelSet* tpx_avx512_kernels() { return &tpx::linalg::avx512::kernel_set(); }
#else
const tpx::linalg::KernelSet* tpx_avx512_kernels() { return nullptr; }
#endif
