// How many bytes this process may still allocate: the smallest of the
// system's available memory and the headroom under the address-space and
// data-segment limits (ulimit -v / -d). Infinity when nothing is known.
#ifndef TPX_MEMORY_H
#define TPX_MEMORY_H

namespace glue {

double available_memory();

}  // namespace glue

#endif
