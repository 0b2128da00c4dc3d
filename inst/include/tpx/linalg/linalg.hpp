// Dense linear algebra behind one interface with two paths (see backend.hpp).
#ifndef TPX_LINALG_LINALG_HPP
#define TPX_LINALG_LINALG_HPP

#include "backend.hpp"
#include "factor.hpp"
#include "kernel_power.hpp"
#include "mirror.hpp"
#include "dense_kernels.hpp"
#include "dispatch.hpp"
#include "kernel_set.hpp"
#include "products.hpp"

#endif
