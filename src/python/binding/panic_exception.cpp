/*
 * Creates the panic exception type on first use and raises it with a message, returning early with
 * the interpreter's own error set when a step fails.
 */
#include "python/binding/panic_exception.h"

#include "python/binding/py_ref.h"

namespace qel {

PyObject* panic_exception_type() noexcept {
  static PyObject* type = nullptr;  // one per process, never freed
  if (type == nullptr) {
    type = may_run_python([] {
      return PyErr_NewExceptionWithDoc(
          "qel_ffi.PanicException",
          "The exception raised when a call fails in a way the code does not anticipate.",
          PyExc_BaseException, nullptr);
    });
  }
  return type;
}

void raise_panic(std::string_view message) noexcept {
  PyObject* type = panic_exception_type();
  if (type == nullptr) return;  // the interpreter's error stays set
  // "replace" turns malformed UTF-8 into U+FFFD, so bad bytes in a message cannot stop the panic
  // from being raised.
  const PyRef text = PyRef::steal(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) return;
  may_run_python([&] { PyErr_SetObject(type, text.get()); });
}

}  // namespace qel
