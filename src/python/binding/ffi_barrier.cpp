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

void ExceptionRecord::make() noexcept {
  // Asking how many exceptions are in flight makes the record; the count is
  // kept only so that the call is not left out as unused.
  [[maybe_unused]] const volatile int in_flight = std::uncaught_exceptions();
  static char made;
  // Not noted (no memory for the key's block): the next call asks again.
  static_cast<void>(Made::set(&made));
}

void raise_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    may_run_python([] { PyErr_NoMemory(); });
  } catch (const Interrupted&) {
    // The signal handler that asked for the stop has set its exception.
    if (PyErr_Occurred() == nullptr) may_run_python([] { PyErr_SetNone(PyExc_KeyboardInterrupt); });
  } catch (const std::exception& e) {
    const char* text = e.what();
    raise_panic(text != nullptr && *text != '\0' ? text : "panic at ffi boundary");
  } catch (...) {
    raise_panic("panic at ffi boundary: unknown failure");
  }
  if (PyErr_Occurred() == nullptr) abort_uncaught();
}

}  // namespace qel
