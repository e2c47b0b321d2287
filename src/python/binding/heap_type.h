#pragma once
// Classes of the module: heap types built from a type specification on the
// plain object type, named "builtins.<Class>", without subclassing, instance
// dict, weak references or cyclic GC. An instance holds its borrow state and one
// C++ value constructed in place.
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "core/error/panic.h"
#include "python/binding/borrow.h"
#include "python/binding/py_failure.h"

namespace qel {

template <class T>
struct PyInstance {
  PyObject ob_base;
  BorrowFlag borrow_flag;
  alignas(T) std::byte storage[sizeof(T)];

  T& value() noexcept { return *std::launder(reinterpret_cast<T*>(storage)); }
};

template <class T>
PyInstance<T>* as_instance(PyObject* obj) noexcept {
  return reinterpret_cast<PyInstance<T>*>(obj);
}

// tp_dealloc of every class: drops the value, frees the object and the
// instance's reference to its heap type.
template <class T>
void dealloc_instance(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  std::destroy_at(&as_instance<T>(self)->value());
  type->tp_free(self);
  Py_DECREF(type);
}

// tp_new of the classes that Python code cannot construct.
PyObject* no_constructor_defined(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept;

struct ClassSpec {
  const char* name;  // "builtins.Korvane"; must outlive the type
  const char* doc;   // may be null
  int basicsize;
  PyMethodDef* methods;  // null-terminated array or null
  PyGetSetDef* getset;   // null-terminated array or null
  newfunc new_func;      // null: no constructor from Python
  reprfunc repr;         // may be null
  reprfunc str;          // may be null
  destructor dealloc;
};

// A class's type object, created once per process on first need.
class LazyType {
 public:
  explicit constexpr LazyType(ClassSpec spec) : spec_(spec) {}

  // The type, or the interpreter's failure to create it.
  Fallible<PyTypeObject*> get_or_fail();
  // The type; a failure to create it is printed to standard error and
  // becomes a panic.
  PyTypeObject* get() { return type_ != nullptr ? type_ : create_or_panic(); }

  const char* class_name() const;

 private:
  PyTypeObject* create_or_panic();

  ClassSpec spec_;
  PyTypeObject* type_ = nullptr;
};

// Creates an instance of `type` holding `value`. Allocation failure is the
// interpreter's MemoryError.
template <class T>
Fallible<PyRef> create_instance(PyTypeObject* type, T&& value) {
  static_assert(std::is_nothrow_move_constructible_v<std::remove_cvref_t<T>>);
  static_assert(alignof(std::remove_cvref_t<T>) <= alignof(std::max_align_t));
  PyRef obj = PyRef::steal(type->tp_alloc(type, 0));
  if (!obj) return PyFailure::fetch();
  auto* inst = as_instance<std::remove_cvref_t<T>>(obj.get());
  inst->borrow_flag = BorrowFlag{};
  std::construct_at(reinterpret_cast<std::remove_cvref_t<T>*>(inst->storage), std::forward<T>(value));
  return obj;
}

// create_instance for the objects that methods make: a failed allocation is
// a panic.
template <class T>
Fallible<PyRef> create_instance_or_panic(LazyType& type, T&& value) {
  Fallible<PyRef> obj = create_instance(type.get(), std::forward<T>(value));
  if (!obj.ok()) throw Panic(std::string("failed to allocate a ") + type.class_name() + " object");
  return obj;
}

// Checks that `self` is an instance of `type` before its value is borrowed;
// the class name is looked up only for the failure.
Fallible<bool> check_self(PyObject* self, LazyType& type);

template <class T>
struct SharedSelf {
  SharedBorrow borrow;
  const T* value;
  const T& operator*() const noexcept { return *value; }
  const T* operator->() const noexcept { return value; }
};

template <class T>
struct ExclusiveSelf {
  ExclusiveBorrow borrow;
  T* value;
  T& operator*() const noexcept { return *value; }
  T* operator->() const noexcept { return value; }
};

template <class T>
Fallible<SharedSelf<T>> borrow_shared(PyObject* self, LazyType& type) {
  Fallible<bool> checked = check_self(self, type);
  if (!checked.ok()) return std::move(checked).failure();
  auto* inst = as_instance<T>(self);
  Fallible<SharedBorrow> borrow = SharedBorrow::acquire(inst->borrow_flag);
  if (!borrow.ok()) return std::move(borrow).failure();
  return SharedSelf<T>{std::move(borrow).value(), &inst->value()};
}

template <class T>
Fallible<ExclusiveSelf<T>> borrow_exclusive(PyObject* self, LazyType& type) {
  Fallible<bool> checked = check_self(self, type);
  if (!checked.ok()) return std::move(checked).failure();
  auto* inst = as_instance<T>(self);
  Fallible<ExclusiveBorrow> borrow = ExclusiveBorrow::acquire(inst->borrow_flag);
  if (!borrow.ok()) return std::move(borrow).failure();
  return ExclusiveSelf<T>{std::move(borrow).value(), &inst->value()};
}

}  // namespace qel
