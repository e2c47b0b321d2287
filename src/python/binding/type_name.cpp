#include "python/binding/type_name.h"

#include "python/binding/py_ref.h"

namespace qel {
namespace {

// The text of a name the interpreter made, "<unknown>" when it is not a str
// or cannot be written as UTF-8; the interpreter's error when it could not
// make the name or its text.
Fallible<std::string> name_text(PyRef name) {
  constexpr const char* kUnknown = "<unknown>";
  if (!name) return PyFailure::fetch();
  if (!PyUnicode_Check(name.get())) return std::string(kUnknown);
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (utf8 == nullptr) {
    if (!clear_error_if(PyExc_UnicodeEncodeError)) return PyFailure::fetch();
    return std::string(kUnknown);
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

}  // namespace

Fallible<std::string> qualified_type_name(PyObject* obj) {
  return name_text(PyRef::steal(PyType_GetQualName(Py_TYPE(obj))));
}

Fallible<std::string> type_name(PyTypeObject* type) {
  return name_text(PyRef::steal(PyType_GetName(type)));
}

}  // namespace qel
