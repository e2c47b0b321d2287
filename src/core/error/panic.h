#pragma once
// A failure the code does not anticipate: a broken invariant, a poisoned
// handle, a conversion that cannot fail in practice. It unwinds as a C++
// exception to the boundary of the Python call, which raises it as
// PanicException. Nothing here depends on Python, so engine code that holds
// handles can throw it too.
#include <stdexcept>

namespace qel {

class Panic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qel
