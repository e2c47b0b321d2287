#pragma once
#include <string>

#include "python/binding/python_compat.h"

namespace qel {

// The qualified name of an object's type ("int", "OrderedDict"), as the
// conversion messages show it.
std::string qualified_type_name(PyObject* obj);

// The name of a type ("Agent"); "<unknown>" when it cannot be read.
std::string type_name(PyTypeObject* type);

}  // namespace qel
