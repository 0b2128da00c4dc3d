// Dense linear algebra behind one interface with two paths (see backend.hpp).
#ifndef TPX_LINALG_LINALG_HPP
#define TPX_LINALG_LINALG_HPP

#include "backend.hpp"
#include "factor.hpp"
#include "kernel_power.hpp"
#include "mirror.hpp"
#include "parallel_gemm.hpp"
#include "products.hpp"

#endif
