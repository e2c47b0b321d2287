#pragma once
// Classes of the module: heap types built from a type specification on the
// plain object type, named "builtins.<Class>", without subclassing, instance
// dict, weak references or cyclic GC. An instance holds its borrow state and one
// C++ value constructed in place.
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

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
  release_reference(reinterpret_cast<PyObject*>(type));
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
  // Whether `obj` is an instance of the class.
  bool is_type_of(PyObject* obj) { return PyObject_TypeCheck(obj, get()); }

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

// The failure of a call whose `self` is not an instance of `type`.
PyFailure not_an_instance(PyObject* self, LazyType& type);

// `self` borrowed for the length of a call, taken where it lives (it never
// moves): refused when `self` is not an instance of the class or the borrow
// conflicts (borrow.h); ok() says which, and failure() gives the refusal.
//
//   SharedSelf<Vault> me = borrow_shared<Vault>(self, vault_type);
//   if (!me.ok()) return std::move(me).failure();
//   me->counter ...
template <class T, class BorrowType, class Value>
class BorrowedSelf {
 public:
  BorrowedSelf(PyObject* self, LazyType& type) : borrow_(borrow_of(self, type)), self_(self) {}

  bool ok() const noexcept { return borrow_.held(); }
  PyFailure&& failure() && noexcept { return std::move(borrow_).failure(); }

  Value& operator*() const noexcept { return as_instance<T>(self_)->value(); }
  Value* operator->() const noexcept { return &as_instance<T>(self_)->value(); }

 private:
  static BorrowType borrow_of(PyObject* self, LazyType& type) {
    if (!type.is_type_of(self)) [[unlikely]] return BorrowType(not_an_instance(self, type));
    return BorrowType(as_instance<T>(self)->borrow_flag);
  }

  BorrowType borrow_;
  PyObject* self_;
};

template <class T>
using SharedSelf = BorrowedSelf<T, SharedBorrow, const T>;
template <class T>
using ExclusiveSelf = BorrowedSelf<T, ExclusiveBorrow, T>;

template <class T>
SharedSelf<T> borrow_shared(PyObject* self, LazyType& type) {
  return SharedSelf<T>(self, type);
}

template <class T>
ExclusiveSelf<T> borrow_exclusive(PyObject* self, LazyType& type) {
  return ExclusiveSelf<T>(self, type);
}

}  // namespace qel
