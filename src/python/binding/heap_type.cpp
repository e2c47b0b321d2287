/*
 * Builds a class's type object from its ClassSpec on first need and keeps it in type_ for later
 * calls. get_or_fail returns a creation error as a value, while create_or_panic prints it and
 * throws. type_ is set only on success, so a later call after a failure tries again.
 */
#include "python/binding/heap_type.h"

#include <cstring>
#include <vector>

#include "core/error/panic.h"
#include "python/binding/ffi_barrier.h"
#include "python/binding/from_python.h"
#include "python/binding/type_name.h"

namespace qel {

PyObject* no_constructor_defined(PyTypeObject* type, PyObject*, PyObject*) noexcept {
  make_exception_record();  // as every other call does (ffi_barrier.h)
  try {
    Fallible<std::string> name = type_name(type);
    if (!name.ok()) {
      std::move(name).failure().raise();
      return nullptr;
    }
    std::string message = "No constructor defined for " + name.value();
    may_run_python([&] { PyErr_SetString(PyExc_TypeError, message.c_str()); });
  } catch (...) {
    may_run_python([] { PyErr_NoMemory(); });
  }
  return nullptr;
}

const char* LazyType::class_name() const {
  // "builtins.Korvane" gives "Korvane"; a name without a dot comes back whole. The result points
  // into spec_.name and is not to be freed.
  const char* dot = std::strrchr(spec_.name, '.');
  return dot != nullptr ? dot + 1 : spec_.name;
}

Fallible<PyTypeObject*> LazyType::get_or_fail() {
  if (type_ != nullptr) return type_;
  std::vector<PyType_Slot> slots;
  if (spec_.doc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(spec_.doc)});
  if (spec_.methods != nullptr) slots.push_back({Py_tp_methods, spec_.methods});
  if (spec_.getset != nullptr) slots.push_back({Py_tp_getset, spec_.getset});
  // The slot is filled even without a constructor: otherwise the type would inherit object's
  // tp_new, and Python could make an instance whose storage holds no constructed value.
  slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec_.new_func != nullptr
                                                          ? spec_.new_func
                                                          : &no_constructor_defined)});
  if (spec_.repr != nullptr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(spec_.repr)});
  if (spec_.str != nullptr) slots.push_back({Py_tp_str, reinterpret_cast<void*>(spec_.str)});
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(spec_.dealloc)});
  slots.push_back({0, nullptr});
  PyType_Spec spec{spec_.name, spec_.basicsize, 0, Py_TPFLAGS_DEFAULT, slots.data()};
  PyObject* type = may_run_python([&] { return PyType_FromSpec(&spec); });
  if (type == nullptr) return PyFailure::fetch();
  type_ = reinterpret_cast<PyTypeObject*>(type);
  return type_;
}

PyTypeObject* LazyType::create_or_panic() {
  Fallible<PyTypeObject*> type = get_or_fail();
  if (type.ok()) return type.value();
  // PyErr_Print works on the current error, so the failure is raised first; printing also clears
  // it before the panic unwinds.
  std::move(type).failure().raise();
  may_run_python([] { PyErr_Print(); });
  throw Panic(std::string("failed to create type object for ") + class_name());
}

PyFailure not_an_instance(PyObject* self, LazyType& type) {
  return cannot_convert(self, type.class_name());
}

}  // namespace qel
