#pragma once
// The failure of an operation stopped at the user's request (see
// interrupt_check.h). It unwinds to the boundary of the call that started the
// operation, which reports the request itself (in Python, the exception the
// signal handler raised) rather than an error of the operation. It is not a
// std::runtime_error, so handlers that turn runtime errors into error texts
// let it pass.
#include <exception>

namespace qel {

class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "operation interrupted"; }
};

}  // namespace qel
