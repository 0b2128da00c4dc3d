// Which build of the dense kernels runs: the widest instruction set both this
// library and the CPU have, unless option tpx.isa names one.
#ifndef TPX_KERNEL_CHOICE_H
#define TPX_KERNEL_CHOICE_H

#include <string>
#include <vector>

#include "glue.h"

namespace glue {

// The builds this library holds and the CPU can run, narrowest first.
std::vector<const tpx::linalg::KernelSet*> usable_kernel_sets();

// Applies option tpx.isa (unset or "auto": the widest usable build; or
// "baseline", "avx2", "avx512"); an error names a build that cannot run here.
void choose_kernels();

}  // namespace glue

#endif
