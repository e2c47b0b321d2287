/*
 * Sorts the arguments of a Python call into slots by parameter position, for the fast-call form
 * and the tuple-and-dict form. Both overloads refuse surplus positional arguments, fill the first
 * slots, place the keywords one by one and let finish look for gaps. A null slot means "not
 * passed", and the duplicate and missing checks both rest on that. The slots hold borrowed
 * references, so the caller's arguments must outlive the result. The order of the steps decides
 * which error a call with several mistakes gets.
 */
#include "python/binding/argument_matcher.h"

#include <string_view>

#include "python/binding/from_python.h"

namespace qel {
namespace {

PyFailure too_many_positional(const ArgumentSpec& spec, std::size_t given) {
  std::string message = full_method_name(spec) + " takes ";
  if (spec.required == spec.count) {
    message += std::to_string(spec.count);
  } else {
    // With 1 required of 3 parameters and 4 given, the text reads "takes from 1 to 3 positional
    // arguments but 4 were given".
    message += "from " + std::to_string(spec.required) + " to " + std::to_string(spec.count);
  }
  // A single argument is too many only when the method takes none, which is where "1 was given"
  // appears.
  message += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") +
             " given";
  return PyFailure::type_error(message);
}

PyFailure missing_required(const ArgumentSpec& spec, const MatchedArguments& matched) {
  std::array<std::string_view, kMaxParameters> missing{};
  std::size_t n = 0;
  // Collects every gap, not just the first, in declared order.
  for (std::size_t i = 0; i < spec.required; ++i)
    if (matched.values[i] == nullptr) missing[n++] = spec.names[i];
  std::string message = full_method_name(spec) + " missing " + std::to_string(n) +
                        " required positional " + (n == 1 ? "argument" : "arguments") + ": ";
  for (std::size_t i = 0; i < n; ++i) {
    // Two names read "'a' and 'b'"; three read "'a', 'b', and 'c'".
    if (i > 0) message += n == 2 ? " and " : (i + 1 == n ? ", and " : ", ");
    message += "'";
    message += missing[i];
    message += "'";
  }
  return PyFailure::type_error(message);
}

// Places one keyword argument; a failure names the first offender.
Fallible<bool> place_keyword(const ArgumentSpec& spec, MatchedArguments& matched, PyObject* name,
                             PyObject* value) {
  Fallible<std::string_view> key = text_view_from_python(name);
  if (!key.ok()) return std::move(key).failure();
  for (std::size_t i = 0; i < spec.count; ++i) {
    if (spec.names[i] != key.value()) continue;
    // The slot may have been filled by position: run("hi", input="x") puts "hi" in slot 0, and the
    // keyword then finds it taken.
    if (matched.values[i] != nullptr) {
      return PyFailure::type_error(full_method_name(spec) + " got multiple values for argument '" +
                                   std::string(key.value()) + "'");
    }
    matched.values[i] = value;
    return true;
  }
  return PyFailure::type_error(full_method_name(spec) + " got an unexpected keyword argument '" +
                               std::string(key.value()) + "'");
}

// Checks only the first `required` slots, so a spec must list its required parameters before the
// optional ones. Optional slots may stay null, and the reader then uses its fallback.
Fallible<MatchedArguments> finish(const ArgumentSpec& spec, MatchedArguments matched) {
  for (std::size_t i = 0; i < spec.required; ++i)
    if (matched.values[i] == nullptr) return missing_required(spec, matched);
  return matched;
}

}  // namespace

std::string full_method_name(const ArgumentSpec& spec) {
  std::string name(spec.class_name);
  name += '.';
  name += spec.method_name;
  name += "()";
  return name;
}

Fallible<MatchedArguments> match_arguments(const ArgumentSpec& spec, PyObject* const* args,
                                           Py_ssize_t nargsf, PyObject* kwnames) {
  // The top bit of nargsf can carry a vectorcall flag; the macro removes it, and without that the
  // count could be huge.
  const auto npos = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
  // Refusing here also keeps the copy below within the spec's parameters.
  if (npos > spec.count) return too_many_positional(spec, npos);
  MatchedArguments matched;
  for (std::size_t i = 0; i < npos; ++i) matched.values[i] = args[i];
  if (kwnames != nullptr) {
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      // Keyword values follow the positional ones. For run("hi", user="bob") npos is 1, so the
      // first keyword value is args[1], "bob", which goes to slot 1.
      Fallible<bool> placed = place_keyword(spec, matched, PyTuple_GET_ITEM(kwnames, k),
                                            args[static_cast<Py_ssize_t>(npos) + k]);
      if (!placed.ok()) return std::move(placed).failure();
    }
  }
  return finish(spec, matched);
}

Fallible<MatchedArguments> match_arguments(const ArgumentSpec& spec, PyObject* args,
                                           PyObject* kwargs) {
  const auto npos = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
  if (npos > spec.count) return too_many_positional(spec, npos);
  MatchedArguments matched;
  for (std::size_t i = 0; i < npos; ++i)
    matched.values[i] = PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i));
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    // PyDict_Next lends its references and needs the dict unchanged during the loop. It goes in
    // insertion order, so the first bad keyword of the call is the one reported.
    while (PyDict_Next(kwargs, &pos, &name, &value)) {
      Fallible<bool> placed = place_keyword(spec, matched, name, value);
      if (!placed.ok()) return std::move(placed).failure();
    }
  }
  return finish(spec, matched);
}

}  // namespace qel
