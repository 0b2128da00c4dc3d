// NLopt reached through the C callables that the nloptr package registers;
// this package never links an NLopt library of its own.
#ifndef TPX_NLOPT_BINDING_H
#define TPX_NLOPT_BINDING_H

namespace tpx {

// NLopt's C types, declared here so no NLopt header is needed.
struct nlopt_opt_s;
typedef nlopt_opt_s* nlopt_opt;
typedef double (*nlopt_func)(unsigned n, const double* x, double* gradient, void* data);

// What an objective handed to NLopt returns for a point it could not
// evaluate: large and finite, so the optimiser simply moves away from it.
constexpr double kFailedEvaluation = 1e20;

enum NloptAlgorithm { NLOPT_LD_MMA = 24, NLOPT_LN_BOBYQA = 34 };
enum NloptStatus { NLOPT_ROUNDOFF_LIMITED = -4 };

// Each function is looked up by name on first use and kept for the process.
struct NloptApi {
  static nlopt_opt create(int algorithm, unsigned n);
  static void destroy(nlopt_opt opt);
  static int set_min_objective(nlopt_opt opt, nlopt_func f, void* data);
  static int set_lower_bounds(nlopt_opt opt, const double* lb);
  static int set_upper_bounds(nlopt_opt opt, const double* ub);
  static int set_xtol_rel(nlopt_opt opt, double tol);
  static int set_maxeval(nlopt_opt opt, int maxeval);
  static int optimize(nlopt_opt opt, double* x, double* opt_f);
};

// Throws std::runtime_error "<message> (nlopt status: <status>)" for status < 0.
void check_nlopt_status(int status, const char* message);

// Owns one optimiser handle and destroys it exactly once, on every path.
class NloptHandle {
 public:
  NloptHandle(int algorithm, unsigned n);
  ~NloptHandle();
  NloptHandle(const NloptHandle&) = delete;
  NloptHandle& operator=(const NloptHandle&) = delete;

  nlopt_opt get() const { return opt_; }
  explicit operator bool() const { return opt_ != nullptr; }
  // Destroys the handle now; later calls and the destructor do nothing.
  void reset();

 private:
  nlopt_opt opt_;
};

}  // namespace tpx

#endif
