// The exceptions the library throws on purpose. Their texts are the messages
// users see; a binding passes what() on unchanged.
#ifndef TPX_ERRORS_HPP
#define TPX_ERRORS_HPP

#include <stdexcept>
#include <string>

namespace tpx {

// Base of every deliberate failure of the library.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A caller's argument or fit object is unusable; nothing was computed.
class ArgumentError : public Error {
 public:
  explicit ArgumentError(const std::string& message) : Error(message) {}
};

// The numbers went wrong: a failed factorisation, a non-finite result.
class NumericalError : public Error {
 public:
  explicit NumericalError(const std::string& message) : Error(message) {}
};

// A minimiser could not run or stopped with a failure.
class OptimisationError : public Error {
 public:
  explicit OptimisationError(const std::string& message) : Error(message) {}
};

// The user asked to stop; raised from a checkpoint between units of work.
class Interrupted : public Error {
 public:
  Interrupted() : Error("interrupted by the user") {}
};

}  // namespace tpx

#endif
