#include "memory.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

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

double prediction_bytes(arma::uword n, arma::uword p, arma::uword rows, int type, bool has_R,
                        bool has_cache, bool factor_ready) {
  const bool intervals = type != 0, conformal = intervals && type != 1;
  // Without the stored matrix it is rebuilt; intervals factorise a copy of
  // it (unless a kept factor serves), and so does rebuilding the vectors.
  const bool needs_factor = intervals && !factor_ready;
  const int rebuilt = !has_R && ((intervals && !(factor_ready && !conformal)) || !has_cache) ? 1 : 0;
  const int copies = needs_factor || !has_cache ? 1 : 0;
  // Per block: the kernel rows, then W, and for the conformal types G and y o W.
  const int per_block = conformal ? 4 : intervals ? 2 : 1;
  return tpx::prediction_peak_bytes(n, p, rows, rebuilt + copies,
                                    tpx::prediction_block_rows(n, rows), per_block);
}

}  // namespace glue

// What a default fit of n rows (cross-fitted) or a prediction of `rows` new
// rows with intervals is estimated to allocate at its peak, in bytes: the
// figure refusals compare with the memory available.
// [[Rcpp::export]]
double tpx_memory_estimate_cpp(int n, int p, std::string what, bool keep_matrix,
                               int rows = 1000) {
  if (what == "fit") return tpx::fit_peak_bytes(n, p, keep_matrix ? 2 : 1);
  return glue::prediction_bytes(n, p, rows, 4, keep_matrix, true);
}

// Whether a fit holding 'peak_matrices' n x n matrices at once fits in the
// memory available: tpx() fits the local model instead when it does not.
// [[Rcpp::export]]
bool tpx_fit_memory_fits_cpp(double n, int p, int peak_matrices) {
  return tpx::fit_peak_bytes(static_cast<arma::uword>(n), p, peak_matrices) <=
         glue::available_memory();
}

// The refusal of a fit, before its searches start: 'peak_matrices' n x n
// matrices at once, as tpx() will hold them.
// [[Rcpp::export]]
void tpx_check_fit_memory_cpp(double n, int p, int peak_matrices) {
  glue::call_core([&] {
    tpx::check_fit_memory(static_cast<arma::uword>(n), p, peak_matrices,
                          glue::available_memory());
  });
}
