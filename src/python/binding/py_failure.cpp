/*
 * Moves exceptions between the interpreter's error state and PyFailure values: fetch takes the
 * current one out and leaves no error set, and raise puts it back.
 */
#include "python/binding/py_failure.h"

namespace qel {

PyFailure PyFailure::make(PyObject* type, std::string_view message) {
  PyRef text = PyRef::steal(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  // Goes through fetch, so an error met while building the exception is not marked as a refusal.
  if (!text) return fetch();
  PyRef exception =
      PyRef::steal(may_run_python([&] { return PyObject_CallOneArg(type, text.get()); }));
  if (!exception) return fetch();
  return PyFailure(std::move(exception), true);
}

PyFailure PyFailure::fetch() {
  PyRef exception = PyRef::steal(PyErr_GetRaisedException());
  if (!exception) {
    // A C API call reported failure without setting an error.
    may_run_python(
        [] { PyErr_SetString(PyExc_SystemError, "error return without exception set"); });
    exception = PyRef::steal(PyErr_GetRaisedException());
  }
  return PyFailure(std::move(exception));
}

PyFailure PyFailure::fetch_refusal() {
  PyFailure failure = fetch();
  failure.refusal_ = true;
  return failure;
}

bool clear_error_if(PyObject* kind) {
  if (!PyErr_ExceptionMatches(kind)) return false;
  may_run_python([] { PyErr_Clear(); });
  return true;
}

void PyFailure::raise() && noexcept {
  if (exception_) {
    // PyErr_SetRaisedException takes over the reference, hence release.
    may_run_python([&] { PyErr_SetRaisedException(exception_.release()); });
  } else {
    // No exception is held, for example after a move; the caller still needs an error set.
    may_run_python([] { PyErr_NoMemory(); });
  }
}

}  // namespace qel
