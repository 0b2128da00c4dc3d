// The local model for many rows: overlapping blocks, each an exact system.
#ifndef TPX_LOCAL_LOCAL_HPP
#define TPX_LOCAL_LOCAL_HPP

#include "blocks.hpp"
#include "for_each_block.hpp"
#include "jackknife.hpp"
#include "parts.hpp"
#include "solve.hpp"

#endif
