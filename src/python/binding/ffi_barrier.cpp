#include "python/binding/ffi_barrier.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "core/error/panic.h"
#include "core/interrupt/interrupted.h"
#include "python/binding/panic_exception.h"

namespace qel {
namespace {

[[noreturn]] void abort_uncaught() noexcept {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void raise_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const Interrupted&) {
    // The signal handler that asked for the stop has set its exception.
    if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
  } catch (const std::exception& e) {
    const char* text = e.what();
    raise_panic(text != nullptr && *text != '\0' ? text : "panic at ffi boundary");
  } catch (...) {
    raise_panic("panic at ffi boundary: unknown failure");
  }
  if (PyErr_Occurred() == nullptr) abort_uncaught();
}

}  // namespace qel
