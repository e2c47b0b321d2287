#pragma once
// Conversions from Python values, one per parameter type. Each returns the
// value or the failure that the argument reader may prefix with the
// parameter's name: a refusal (PyFailure::refusal) when the conversion
// refused the value without running code of the caller's, else the error
// that the caller's code (an __index__, __float__, __len__, ...) raised, as
// it was raised.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python/binding/py_failure.h"

namespace qel {

// A dict whose keys and values are texts, in the dict's order.
using TextDict = std::vector<std::pair<std::string, std::string>>;

// A str that cannot be written as UTF-8 (it holds a lone surrogate) fails
// here and in text_view_from_python with the UnicodeEncodeError that
// str.encode(obj, "utf-8") raises.
Fallible<std::string> text_from_python(PyObject* obj);
// The text's UTF-8 form as the str object holds it: valid while `obj` lives.
Fallible<std::string_view> text_view_from_python(PyObject* obj);
Fallible<std::uint64_t> u64_from_python(PyObject* obj);
Fallible<double> f64_from_python(PyObject* obj);
Fallible<bool> bool_from_python(PyObject* obj);
Fallible<std::vector<std::string>> text_list_from_python(PyObject* obj);
Fallible<std::vector<TextDict>> text_dict_list_from_python(PyObject* obj);
// A list of dicts with text keys; the values stay Python objects.
Fallible<std::vector<PyRef>> dict_list_from_python(PyObject* obj);

// "'{type}' object cannot be converted to '{target}'"
PyFailure cannot_convert(PyObject* obj, const char* target);

}  // namespace qel
