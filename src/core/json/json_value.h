#pragma once
// A free-form JSON value: null, bool, integer (unsigned or signed 64-bit),
// float64, string, array or object. Object members live in a std::map keyed
// by std::string, whose ordering (char_traits<char>::compare) is the byte
// order of the UTF-8 keys, so every free-form value is written with its keys
// in ascending byte order and a repeated key keeps its last value.
#include <nlohmann/json.hpp>

namespace qel {

using JsonValue = nlohmann::json;

// Empties `value` from its leaves up without allocating, leaving an empty
// array or object (or the scalar it was), whose destruction frees only.
// The library's destructor first moves the children of a non-empty array
// or object onto a stack it allocates, so dropping one can fail for want of
// memory, and throw out of a destructor: empty a value that may be large
// before it is dropped while memory may have run out (a partly read
// document, a value being replaced, one a destructor drops). Any nesting
// depth, without recursion.
void release_json(JsonValue& value) noexcept;

}  // namespace qel
