#pragma once
// PanicException: what a panic becomes in Python. A subclass of BaseException
// (not Exception), so `except Exception` does not swallow it. Made once per
// process on first use; it is no attribute of any module.
#include <string_view>

#include "python/binding/python_compat.h"

namespace qel {

// The exception type, or null with the interpreter's error set.
PyObject* panic_exception_type() noexcept;

// Raises PanicException(message). Never throws; if even that cannot be done,
// the interpreter's own error (MemoryError) is left set instead.
void raise_panic(std::string_view message) noexcept;

}  // namespace qel
