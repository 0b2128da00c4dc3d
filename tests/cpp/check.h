// The few helpers the C++ test programs share: counted checks, a relative
// comparison, an exception check, and a runner that reports an exception as a failure of its group.
#ifndef TPX_TESTS_CHECK_H
#define TPX_TESTS_CHECK_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace {

int n_passed = 0, n_failed = 0;

void check(bool ok, const std::string& what) {
  if (ok) {
    ++n_passed;
  } else {
    ++n_failed;
    std::printf("FAIL: %s\n", what.c_str());
  }
}

[[maybe_unused]] bool close(double a, double b, double rel, double abs_tol = 0.0) {
  if (std::isnan(a) || std::isnan(b)) return false;
  if (a == b) return true;
  return std::fabs(a - b) <= abs_tol + rel * std::max(std::fabs(a), std::fabs(b));
}

// Runs f and checks that it throws exactly E (or a type derived from it) with
// exactly this message.
template <typename E>
void check_throws(const std::function<void()>& f, const std::string& message,
                  const std::string& what) {
  try {
    f();
  } catch (const E& e) {
    check(std::string(e.what()) == message, what + ": message was '" + e.what() + "'");
    return;
  } catch (const std::exception& e) {
    check(false, what + ": wrong exception type, message '" + e.what() + "'");
    return;
  }
  check(false, what + ": nothing thrown");
}

// Runs every group, prints "<label>: N passed, N failed" and returns the exit status.
template <std::size_t N>
int run_groups(const char* label, const std::pair<const char*, void (*)()> (&groups)[N]) {
  for (const auto& g : groups) {
    try {
      g.second();
    } catch (const std::exception& e) {
      check(false, std::string(g.first) + ": unexpected exception: " + e.what());
    }
  }
  std::printf("%s: %d passed, %d failed\n", label, n_passed, n_failed);
  return n_failed == 0 ? 0 : 1;
}

}  // namespace

#endif
