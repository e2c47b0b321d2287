#include "python/binding/from_python.h"

#include <algorithm>
#include <cstring>

#include "python/binding/type_name.h"

namespace qel {
namespace {

// The attribute `name` of `obj`, or null with the interpreter's error set.
PyRef attribute(PyObject* obj, const char* name) {
  return PyRef::steal(may_run_python([&] { return PyObject_GetAttrString(obj, name); }));
}

// numpy's boolean scalar type: named bool_ (or bool, numpy 2) in module numpy.
// A type with no __module__ is not it; any other error reading it (from a
// metaclass of the caller's) fails the call.
Fallible<bool> is_numpy_bool(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  const char* dot = std::strrchr(type->tp_name, '.');
  const char* name = dot != nullptr ? dot + 1 : type->tp_name;
  if (std::strcmp(name, "bool_") != 0 && std::strcmp(name, "bool") != 0) return false;
  PyRef module = attribute(reinterpret_cast<PyObject*>(type), "__module__");
  if (!module) {
    if (!clear_error_if(PyExc_AttributeError)) return PyFailure::fetch();
    return false;
  }
  if (!PyUnicode_Check(module.get())) return false;
  return PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0;
}

// Items reserved ahead for a sequence whose length is only its own claim: a
// __len__ may say anything, so room beyond this grows as items arrive.
constexpr Py_ssize_t kClaimedLengthReserve = 64;

// Runs `item_conv` over the items of a sequence (not a str), as many as its
// iterator yields.
template <class T, class Conv>
Fallible<std::vector<T>> sequence_from_python(PyObject* obj, Conv&& item_conv) {
  if (PyUnicode_Check(obj)) return PyFailure::type_error("Can't extract `str` to `Vec`");
  if (!PySequence_Check(obj)) return cannot_convert(obj, "Sequence");
  std::vector<T> items;
  // A list or tuple holds its items already, so its size is true, and its
  // items are read by index as its own iterator reads them (the length
  // checked before each one), without making the iterator.
  const bool is_list = PyList_CheckExact(obj);
  if (is_list || PyTuple_CheckExact(obj)) {
    items.reserve(static_cast<std::size_t>(Py_SIZE(obj)));
    for (Py_ssize_t i = 0; i < Py_SIZE(obj); ++i) {
      const PyRef item =
          PyRef::borrow(is_list ? PyList_GET_ITEM(obj, i) : PyTuple_GET_ITEM(obj, i));
      Fallible<T> converted = item_conv(item.get());
      if (!converted.ok()) return std::move(converted).failure();
      items.push_back(std::move(converted).value());
    }
    return items;
  }
  // Any other length is reserved only up to a small bound. A TypeError
  // means the sequence has no length, as CPython's own length hint reads
  // it; any other error of its __len__ (Ctrl-C included) fails the call.
  const Py_ssize_t size_hint = may_run_python([&] { return PySequence_Size(obj); });
  if (size_hint < 0) {
    if (!clear_error_if(PyExc_TypeError)) return PyFailure::fetch();
  } else {
    items.reserve(static_cast<std::size_t>(std::min(size_hint, kClaimedLengthReserve)));
  }
  PyRef iterator = PyRef::steal(may_run_python([&] { return PyObject_GetIter(obj); }));
  if (!iterator) return PyFailure::fetch();
  while (PyRef item =
             PyRef::steal(may_run_python([&] { return PyIter_Next(iterator.get()); }))) {
    Fallible<T> converted = item_conv(item.get());
    if (!converted.ok()) return std::move(converted).failure();
    items.push_back(std::move(converted).value());
  }
  if (PyErr_Occurred() != nullptr) return PyFailure::fetch();
  return items;
}

}  // namespace

PyFailure cannot_convert(PyObject* obj, const char* target) {
  Fallible<std::string> name = qualified_type_name(obj);
  if (!name.ok()) return std::move(name).failure();
  return PyFailure::type_error("'" + name.value() + "' object cannot be converted to '" + target +
                               "'");
}

Fallible<std::string_view> text_view_from_python(PyObject* obj) {
  if (!PyUnicode_Check(obj)) return cannot_convert(obj, "PyString");
  Py_ssize_t size = 0;
  // Reads the str's own characters (a subclass's methods are not called).
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
  if (utf8 == nullptr) return PyFailure::fetch_refusal();
  return std::string_view(utf8, static_cast<std::size_t>(size));
}

Fallible<std::string> text_from_python(PyObject* obj) {
  Fallible<std::string_view> text = text_view_from_python(obj);
  if (!text.ok()) return std::move(text).failure();
  return std::string(text.value());
}

Fallible<std::uint64_t> u64_from_python(PyObject* obj) {
  PyRef index;
  if (!PyLong_Check(obj)) {
    // An object without __index__ is refused at once. One with it runs that
    // method, whose error, or the interpreter's refusal of what it returned,
    // is the caller's and passes as it is.
    const bool has_index = PyIndex_Check(obj) != 0;
    index = PyRef::steal(may_run_python([&] { return PyNumber_Index(obj); }));
    if (!index) return has_index ? PyFailure::fetch() : PyFailure::fetch_refusal();
    obj = index.get();
  }
  const unsigned long long value =
      may_run_python([&] { return PyLong_AsUnsignedLongLong(obj); });
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr)
    return PyFailure::fetch_refusal();
  return static_cast<std::uint64_t>(value);
}

Fallible<double> f64_from_python(PyObject* obj) {
  if (PyFloat_CheckExact(obj)) return PyFloat_AS_DOUBLE(obj);
  // A float (of any type), an int and an object with neither __float__ nor
  // __index__ are read or refused without running a method of the caller's;
  // any other object runs one, whose error passes as it is.
  const bool runs_method =
      !PyFloat_Check(obj) && !PyLong_CheckExact(obj) &&
      (PyType_GetSlot(Py_TYPE(obj), Py_nb_float) != nullptr || PyIndex_Check(obj) != 0);
  const double value = may_run_python([&] { return PyFloat_AsDouble(obj); });
  if (value == -1.0 && PyErr_Occurred() != nullptr)
    return runs_method ? PyFailure::fetch() : PyFailure::fetch_refusal();
  return value;
}

Fallible<bool> bool_from_python(PyObject* obj) {
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  Fallible<bool> numpy_bool = is_numpy_bool(obj);
  if (!numpy_bool.ok()) return std::move(numpy_bool).failure();
  if (numpy_bool.value()) {
    const int truth = may_run_python([&] { return PyObject_IsTrue(obj); });
    if (truth < 0) return PyFailure::fetch();
    return truth == 1;
  }
  return cannot_convert(obj, "PyBool");
}

Fallible<std::vector<std::string>> text_list_from_python(PyObject* obj) {
  return sequence_from_python<std::string>(obj, text_from_python);
}

Fallible<std::vector<TextDict>> text_dict_list_from_python(PyObject* obj) {
  return sequence_from_python<TextDict>(obj, [](PyObject* item) -> Fallible<TextDict> {
    if (!PyDict_Check(item)) return cannot_convert(item, "PyDict");
    TextDict dict;
    dict.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(item)));
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(item, &pos, &key, &value)) {
      Fallible<std::string> k = text_from_python(key);
      if (!k.ok()) return std::move(k).failure();
      Fallible<std::string> v = text_from_python(value);
      if (!v.ok()) return std::move(v).failure();
      dict.emplace_back(std::move(k).value(), std::move(v).value());
    }
    return dict;
  });
}

Fallible<std::vector<PyRef>> dict_list_from_python(PyObject* obj) {
  return sequence_from_python<PyRef>(obj, [](PyObject* item) -> Fallible<PyRef> {
    if (!PyDict_Check(item)) return cannot_convert(item, "PyDict");
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(item, &pos, &key, &value))
      if (!PyUnicode_Check(key)) return cannot_convert(key, "PyString");
    return PyRef::borrow(item);
  });
}

}  // namespace qel
