/*
 * Forwards each optimiser call to the C function that nloptr registered under the matching name,
 * and ties a handle's lifetime to a C++ object. The wrappers go through callable, which fills that
 * function's slot on first use. Those that set options or run the optimiser return NLopt's raw
 * status, which check_nlopt_status can turn into an exception.
 */
#include "nlopt_binding.h"

#include <R_ext/Rdynload.h>

#include <stdexcept>
#include <string>

namespace tpx {

namespace {

// Looked up lazily: nloptr's namespace is loaded by the R side before any
// optimisation, but not necessarily before this library is.
template <typename Fn>
Fn callable(Fn& slot, const char* name) {
  // Through void (*)(), which matches every function type, so that
  // -Wcast-function-type stays quiet about DL_FUNC.
  if (slot == nullptr) {
    // R_GetCCallable raises an R error for an unregistered name, so the slot then stays null and a
    // later call looks again.
    slot = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(R_GetCCallable("nloptr", name)));
  }
  return slot;
}

// The cast in callable bypasses the compiler's type checks, so these signatures must match the
// registered functions. Enums travel as int.
typedef nlopt_opt (*create_fn)(int, unsigned);
typedef void (*destroy_fn)(nlopt_opt);
typedef int (*set_objective_fn)(nlopt_opt, nlopt_func, void*);
typedef int (*set_bounds_fn)(nlopt_opt, const double*);
typedef int (*set_double_fn)(nlopt_opt, double);
typedef int (*set_int_fn)(nlopt_opt, int);
typedef int (*optimize_fn)(nlopt_opt, double*, double*);

create_fn create_slot = nullptr;
destroy_fn destroy_slot = nullptr;
set_objective_fn set_min_objective_slot = nullptr;
set_bounds_fn set_lower_bounds_slot = nullptr;
set_bounds_fn set_upper_bounds_slot = nullptr;
set_double_fn set_xtol_rel_slot = nullptr;
set_int_fn set_maxeval_slot = nullptr;
optimize_fn optimize_slot = nullptr;

}  // namespace

nlopt_opt NloptApi::create(int algorithm, unsigned n) {
  return callable(create_slot, "nlopt_create")(algorithm, n);
}
void NloptApi::destroy(nlopt_opt opt) { callable(destroy_slot, "nlopt_destroy")(opt); }
int NloptApi::set_min_objective(nlopt_opt opt, nlopt_func f, void* data) {
  return callable(set_min_objective_slot, "nlopt_set_min_objective")(opt, f, data);
}
int NloptApi::set_lower_bounds(nlopt_opt opt, const double* lb) {
  return callable(set_lower_bounds_slot, "nlopt_set_lower_bounds")(opt, lb);
}
int NloptApi::set_upper_bounds(nlopt_opt opt, const double* ub) {
  return callable(set_upper_bounds_slot, "nlopt_set_upper_bounds")(opt, ub);
}
int NloptApi::set_xtol_rel(nlopt_opt opt, double tol) {
  return callable(set_xtol_rel_slot, "nlopt_set_xtol_rel")(opt, tol);
}
int NloptApi::set_maxeval(nlopt_opt opt, int maxeval) {
  return callable(set_maxeval_slot, "nlopt_set_maxeval")(opt, maxeval);
}
int NloptApi::optimize(nlopt_opt opt, double* x, double* opt_f) {
  return callable(optimize_slot, "nlopt_optimize")(opt, x, opt_f);
}

// Roundoff, status -4, throws here as well, so a caller that accepts it must test for it first.
void check_nlopt_status(int status, const char* message) {
  if (status >= 0) return;
  throw std::runtime_error(std::string(message) + " (nlopt status: " + std::to_string(status) + ")");
}

// A null from nlopt_create is kept rather than thrown, so test the handle before using it.
NloptHandle::NloptHandle(int algorithm, unsigned n) : opt_(NloptApi::create(algorithm, n)) {}

NloptHandle::~NloptHandle() { reset(); }

void NloptHandle::reset() {
  if (opt_ != nullptr) {
    nlopt_opt opt = opt_;
    // Cleared before the destroy call, so a repeated reset finds null.
    opt_ = nullptr;
    NloptApi::destroy(opt);
  }
}

}  // namespace tpx
