#pragma once
// A failure value: a Python exception made but not yet raised. Method bodies
// and conversions return these instead of touching the interpreter's error
// state; the failure barrier raises them when the call returns.
#include <string_view>
#include <utility>
#include <variant>

#include "python/binding/py_ref.h"

namespace qel {

class PyFailure {
 public:
  // An exception of `type` with `message`. When the interpreter cannot even
  // build that exception (out of memory), the failure is the interpreter's
  // own error instead.
  static PyFailure make(PyObject* type, std::string_view message);
  static PyFailure type_error(std::string_view message) { return make(PyExc_TypeError, message); }
  static PyFailure runtime_error(std::string_view message) {
    return make(PyExc_RuntimeError, message);
  }
  // Takes the exception the interpreter has raised (a failed C API call).
  static PyFailure fetch();
  // The same, for a call that ran none of the caller's code, so that what it
  // raised is a refusal (below): the interpreter's check of a value.
  static PyFailure fetch_refusal();

  PyObject* exception() const noexcept { return exception_.get(); }
  // Whether the exception is the module's (or the interpreter's) own refusal
  // of a value, made here or fetched with fetch_refusal, rather than one that
  // code of the caller's raised in the call (an __index__, a __len__, ...),
  // which must reach the caller as it was raised.
  bool refusal() const noexcept { return refusal_; }

  // Makes this the interpreter's current exception.
  void raise() && noexcept;

 private:
  explicit PyFailure(PyRef exception, bool refusal = false) noexcept
      : exception_(std::move(exception)), refusal_(refusal) {}
  PyRef exception_;
  bool refusal_;
};

// Clears the interpreter's current error when it is a `kind` (or derives
// from it) and answers true; any other error, the caller's Ctrl-C or a
// MemoryError among them, stays set for the caller to fetch.
bool clear_error_if(PyObject* kind);

// A value or a failure.
template <class T>
class Fallible {
 public:
  Fallible(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Fallible(PyFailure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  PyFailure& failure() & { return std::get<1>(state_); }
  PyFailure&& failure() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, PyFailure> state_;
};

}  // namespace qel
