#pragma once
#include <string>

#include "python/binding/py_failure.h"
#include "python/binding/python_compat.h"

namespace qel {

// The qualified name of an object's type ("int", "OrderedDict"), as the
// conversion messages show it. Either name below reads "<unknown>" when it
// cannot be written as UTF-8 (it holds a lone surrogate); it is the
// interpreter's error when the interpreter cannot make the name or its text
// (out of memory, or a C type's name that is not UTF-8).
Fallible<std::string> qualified_type_name(PyObject* obj);

// The name of a type ("Agent").
Fallible<std::string> type_name(PyTypeObject* type);

}  // namespace qel
