#pragma once
// The C entry points of methods, each a failure barrier around a body.
//
// A method with parameters matches its arguments against its spec, then runs
// `Body(self, reader)`; the body borrows `self` (when it is an instance
// method) before it reads the arguments in parameter order:
//
//   Fallible<PyRef> custom_body(PyObject*, ArgumentReader& args);
//   PyMethodDef{"custom", fastcall_method<kCustomSpec, custom_body>, ...}
#include "python/binding/argument_reader.h"
#include "python/binding/ffi_barrier.h"

namespace qel {

template <const ArgumentSpec& Spec, Fallible<PyRef> (*Body)(PyObject*, ArgumentReader&)>
PyObject* fastcall_method(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                          PyObject* kwnames) noexcept {
  return ffi_barrier([&]() -> Fallible<PyRef> {
    Fallible<MatchedArguments> matched = match_arguments(Spec, args, nargsf, kwnames);
    if (!matched.ok()) return std::move(matched).failure();
    ArgumentReader reader(Spec, matched.value());
    return Body(self, reader);
  });
}

template <Fallible<PyRef> (*Body)(PyObject*)>
PyObject* noargs_method(PyObject* self, PyObject* /*unused*/) noexcept {
  return ffi_barrier([&]() -> Fallible<PyRef> { return Body(self); });
}

template <Fallible<PyRef> (*Body)(PyObject*)>
PyObject* unary_slot(PyObject* self) noexcept {
  return ffi_barrier([&]() -> Fallible<PyRef> { return Body(self); });
}

// A read-only property: `Body(self)` gives its value.
template <Fallible<PyRef> (*Body)(PyObject*)>
PyObject* property_getter(PyObject* self, void* /*unused*/) noexcept {
  return ffi_barrier([&]() -> Fallible<PyRef> { return Body(self); });
}

// Casts a fast-call entry point for a PyMethodDef.
template <class F>
PyCFunction as_cfunction(F* f) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace qel
