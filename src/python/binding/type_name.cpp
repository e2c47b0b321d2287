#include "python/binding/type_name.h"

#include "python/binding/py_ref.h"

namespace qel {
namespace {

std::string name_text(PyObject* name) {
  if (name == nullptr || !PyUnicode_Check(name)) {
    may_run_python([] { PyErr_Clear(); });
    return "<unknown>";
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
  if (utf8 == nullptr) {
    may_run_python([] { PyErr_Clear(); });
    return "<unknown>";
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

}  // namespace

std::string qualified_type_name(PyObject* obj) {
  PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(obj)));
  return name_text(name.get());
}

std::string type_name(PyTypeObject* type) {
  PyRef name = PyRef::steal(PyType_GetName(type));
  return name_text(name.get());
}

}  // namespace qel
