#pragma once
// Matches the arguments of a call against an ArgumentSpec: positional count,
// then keywords in call order, then missing required parameters. Each rule
// reports the first offender with the interpreter's usual TypeError texts.
#include <array>
#include <string>

#include "python/binding/argument_spec.h"
#include "python/binding/py_failure.h"

namespace qel {

// Borrowed references to the matched arguments, by parameter position; null
// where the caller passed nothing.
struct MatchedArguments {
  std::array<PyObject*, kMaxParameters> values{};
};

// "Korvane.__new__()"
std::string full_method_name(const ArgumentSpec& spec);

// Fast-call form: positional arguments, then the keyword values named by
// `kwnames` (a tuple, or null).
Fallible<MatchedArguments> match_arguments(const ArgumentSpec& spec, PyObject* const* args,
                                           Py_ssize_t nargsf, PyObject* kwnames);

// Tuple-and-dict form (constructors). `kwargs` may be null.
Fallible<MatchedArguments> match_arguments(const ArgumentSpec& spec, PyObject* args,
                                           PyObject* kwargs);

}  // namespace qel
