#pragma once
// The boundary around every method, property, slot and the module
// initialisation: runs the body and turns its outcome into what CPython
// expects: a new reference, or null with an exception set.
//   value     -> returned
//   failure   -> raised as it is
//   interrupt -> the exception the signal handler raised (KeyboardInterrupt)
//   panic     -> PanicException with the panic's text (MemoryError for an
//                allocation failure)
// It also makes the calling thread's exception record on the thread's first
// call (see make_exception_record). A thread that the interpreter ends in the
// call, as it exits, stops for good where it asks for the lock back
// (interpreter_exit.h), so its unwind never comes here; should one come
// anyway, it stops the thread here rather than reach the catch-all, which
// may not end it.
#include "core/sync/thread_owned.h"
#include "python/binding/interpreter_exit.h"
#include "python/binding/py_failure.h"

namespace qel {

// Raises the C++ exception being handled as a Python exception. Call only
// inside a catch block. Never throws; aborts only when no Python error at all
// can be set.
void raise_current_exception() noexcept;

// The C++ runtime's record of a thread's exceptions in flight lives in
// thread-local storage of the runtime's own, which the C library allocates
// on the thread's first touch and, with no memory left, ends the process for
// want of ("cannot allocate memory for thread-local data"). Untouched, the
// first touch is the thread's first throw, most likely when memory has run
// out; made as the thread first calls in, the record is there for its later
// exceptions, which then raise MemoryError like any other allocation failure.
struct ExceptionRecord {
  // Makes the calling thread's record, and notes that it has one.
  static void make() noexcept;

  static void nothing_to_free(void*) noexcept {}
  // Non-null once the thread has made its record (a POSIX key: reading it
  // allocates nothing, and a new thread starts with null).
  using Made = ThreadPointer<ExceptionRecord, &nothing_to_free>;
};

// Makes the calling thread's exception record on the thread's first call.
inline void make_exception_record() noexcept {
  if (ExceptionRecord::Made::get() == nullptr) [[unlikely]] ExceptionRecord::make();
}

template <class Body>
PyObject* ffi_barrier(Body&& body) noexcept {
  make_exception_record();
  try {
    Fallible<PyRef> outcome = body();
    if (outcome.ok()) return std::move(outcome).value().release();
    std::move(outcome).failure().raise();
  } catch (const abi::__forced_unwind&) {
    outlive_interpreter();
  } catch (...) {
    raise_current_exception();
  }
  return nullptr;
}

}  // namespace qel
