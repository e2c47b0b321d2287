#pragma once
// Conversions of results into new Python objects.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/binding/py_failure.h"

namespace qel {

Fallible<PyRef> to_python(std::string_view text);
// A text known to be ASCII (identifier texts, enum names): copied without
// the UTF-8 decoder's checks.
Fallible<PyRef> ascii_to_python(std::string_view text);
Fallible<PyRef> to_python(bool value);
Fallible<PyRef> to_python(std::uint64_t value);
Fallible<PyRef> to_python(std::int64_t value);
Fallible<PyRef> to_python(double value);
Fallible<PyRef> none_to_python();
Fallible<PyRef> to_python(const std::vector<std::string>& texts);

template <class T>
Fallible<PyRef> to_python(const std::optional<T>& value) {
  if (!value) return none_to_python();
  return to_python(*value);
}

}  // namespace qel
