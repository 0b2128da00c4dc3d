// The builds of the dense kernels compiled into this library, one per
// instruction set; a build the compiler or platform could not make is null.
#ifndef TPX_KERNEL_SETS_H
#define TPX_KERNEL_SETS_H

#include <tpx/linalg/kernel_set.hpp>

const tpx::linalg::KernelSet* tpx_avx2_kernels();
const tpx::linalg::KernelSet* tpx_avx512_kernels();

#endif
