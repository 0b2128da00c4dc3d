/*
 * Finds which kernel builds can run here, installs the one option tpx.isa selects, and reports the
 * result to R. The usable list is ordered from narrowest to widest, so the automatic choice is its
 * last entry.
 */
#include "kernel_choice.h"

#include "kernel_sets.h"

namespace glue {

std::vector<const tpx::linalg::KernelSet*> usable_kernel_sets() {
  // The baseline build is always present, so the list is never empty and back() is valid.
  std::vector<const tpx::linalg::KernelSet*> out{&tpx::linalg::baseline::kernel_set()};
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  // The checks include the operating system's support for the wider
  // registers (XSAVE state), not only the CPU's.
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (avx2 && tpx_avx2_kernels() != nullptr) out.push_back(tpx_avx2_kernels());
  // Requiring avx2 as well keeps the wider build after the narrower one in the list.
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") &&
                      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("avx512bw");
  if (avx512 && tpx_avx512_kernels() != nullptr) out.push_back(tpx_avx512_kernels());
#endif
  return out;
}

void choose_kernels() {
  // Detection runs once and is kept, while the option is read at every call, so changing it takes
  // effect at the next call.
  static const std::vector<const tpx::linalg::KernelSet*> usable = usable_kernel_sets();
  std::string wanted = "auto";
  SEXP option = Rf_GetOption1(Rf_install("tpx.isa"));
  if (option != R_NilValue) {
    if (TYPEOF(option) != STRSXP || Rf_length(option) != 1 || STRING_ELT(option, 0) == NA_STRING) {
      Rcpp::stop("option tpx.isa must be \"auto\", \"baseline\", \"avx2\" or \"avx512\"");
    }
    wanted = CHAR(STRING_ELT(option, 0));
  }
  if (wanted == "auto") {
    tpx::linalg::use_kernels(*usable.back());
    return;
  }
  std::string names;
  for (const auto* set : usable) {
    if (wanted == set->name) {
      tpx::linalg::use_kernels(*set);
      return;
    }
    names += std::string(names.empty() ? "" : ", ") + "\"" + set->name + "\"";
  }
  // The loop found no match, so names now lists every usable build. An unknown name gets a
  // different error from a known build that cannot run.
  if (wanted != "baseline" && wanted != "avx2" && wanted != "avx512") {
    Rcpp::stop("option tpx.isa must be \"auto\", \"baseline\", \"avx2\" or \"avx512\", not \"" +
               wanted + "\"");
  }
  Rcpp::stop("option tpx.isa: the \"" + wanted +
             "\" kernels cannot run here (this CPU or this build lacks them); usable: " + names);
}

}  // namespace glue

// Registered routine: the kernels option tpx.isa selects now, and the usable ones.
// [[Rcpp::export]]
Rcpp::List tpx_kernels_cpp() {
  // Applied first so that "active" reflects the current option; an invalid option raises its error
  // here.
  glue::choose_kernels();
  Rcpp::CharacterVector usable;
  for (const auto* set : glue::usable_kernel_sets()) usable.push_back(set->name);
  return Rcpp::List::create(Rcpp::Named("active") = tpx::linalg::kernels().name,
                            Rcpp::Named("usable") = usable);
}
