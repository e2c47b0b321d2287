#pragma once
// The boundary around every method, property, slot and the module
// initialisation: runs the body and turns its outcome into what CPython
// expects: a new reference, or null with an exception set.
//   value     -> returned
//   failure   -> raised as it is
//   interrupt -> the exception the signal handler raised (KeyboardInterrupt)
//   panic     -> PanicException with the panic's text (MemoryError for an
//                allocation failure)
#include "python/binding/py_failure.h"

namespace qel {

// Raises the C++ exception being handled as a Python exception. Call only
// inside a catch block. Never throws; aborts only when no Python error at all
// can be set.
void raise_current_exception() noexcept;

template <class Body>
PyObject* ffi_barrier(Body&& body) noexcept {
  try {
    Fallible<PyRef> outcome = body();
    if (outcome.ok()) return std::move(outcome).value().release();
    std::move(outcome).failure().raise();
  } catch (...) {
    raise_current_exception();
  }
  return nullptr;
}

}  // namespace qel
