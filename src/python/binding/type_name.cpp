#include "python/binding/type_name.h"

#include "python/binding/py_ref.h"

namespace qel {
namespace {

// The text of a name the interpreter made; its error when it could not.
Fallible<std::string> name_text(PyRef name) {
  if (!name) return PyFailure::fetch();
  if (!PyUnicode_Check(name.get())) return std::string("<unknown>");
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (utf8 == nullptr) return PyFailure::fetch();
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
