#pragma once
// A free-form JSON value: null, bool, integer (unsigned or signed 64-bit),
// float64, string, array or object. Object members live in a std::map keyed
// by std::string, whose ordering (char_traits<char>::compare) is the byte
// order of the UTF-8 keys, so every free-form value is written with its keys
// in ascending byte order and a repeated key keeps its last value.
#include <nlohmann/json.hpp>

namespace qel {

using JsonValue = nlohmann::json;

}  // namespace qel
