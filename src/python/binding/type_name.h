#pragma once
#include <string>

#include "python/binding/py_failure.h"
#include "python/binding/python_compat.h"

namespace qel {

// The qualified name of an object's type ("int", "OrderedDict"), as the
// conversion messages show it. Either name below is the interpreter's
// error when it cannot be made (out of memory).
Fallible<std::string> qualified_type_name(PyObject* obj);

// The name of a type ("Agent").
Fallible<std::string> type_name(PyTypeObject* type);

}  // namespace qel
