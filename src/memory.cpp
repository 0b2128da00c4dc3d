#include "memory.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>
#define TPX_HAVE_RLIMIT 1
#endif

namespace glue {

namespace {

// MemAvailable from /proc/meminfo, in bytes; infinity where there is none.
double meminfo_available() {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (f == nullptr) return HUGE_VAL;
  char line[256];
  double bytes = HUGE_VAL;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long kb = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
      bytes = 1024.0 * static_cast<double>(kb);
      break;
    }
  }
  std::fclose(f);
  return bytes;
}

#ifdef TPX_HAVE_RLIMIT
// Pages of this process's address space (field 1) and data (field 6).
bool statm(double& size, double& data) {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return false;
  unsigned long long s = 0, res = 0, shared = 0, text = 0, lib = 0, d = 0;
  const bool ok = std::fscanf(f, "%llu %llu %llu %llu %llu %llu", &s, &res, &shared, &text,
                              &lib, &d) == 6;
  std::fclose(f);
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  size = static_cast<double>(s) * page;
  data = static_cast<double>(d) * page;
  return ok;
}

double headroom(int resource, double used) {
  struct rlimit rl;
  if (getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return HUGE_VAL;
  const double limit = static_cast<double>(rl.rlim_cur);
  return limit > used ? limit - used : 0.0;
}
#endif

}  // namespace

double available_memory() {
  double bytes = meminfo_available();
#ifdef TPX_HAVE_RLIMIT
  double size = 0.0, data = 0.0;
  if (statm(size, data)) {
    bytes = std::fmin(bytes, headroom(RLIMIT_AS, size));
#ifdef RLIMIT_DATA
    bytes = std::fmin(bytes, headroom(RLIMIT_DATA, data));
#endif
  }
#endif
  return bytes;
}

}  // namespace glue
