#pragma once
// A free-form JSON value: null, bool, integer (unsigned or signed 64-bit),
// float64, string, array or object. Object members live in a std::map keyed
// by std::string, whose ordering (char_traits<char>::compare) is the byte
// order of the UTF-8 keys, so every free-form value is written with its keys
// in ascending byte order and a repeated key keeps its last value.
#include <nlohmann/json.hpp>

namespace qel {

using JsonValue = nlohmann::json;

// Empties `value` without allocating. The library's destructor first moves
// the children of a non-empty array or object onto a stack it allocates, so
// dropping one can fail for want of memory, and throw out of a destructor;
// here the children are emptied depth first instead (the depth is bounded
// by the reader's nesting limit) and each container cleared once its
// children hold nothing, after which destroying the value frees only.
inline void release_json(JsonValue& value) noexcept {
  if (value.is_array()) {
    auto& items = value.get_ref<JsonValue::array_t&>();
    for (JsonValue& item : items) release_json(item);
    items.clear();
  } else if (value.is_object()) {
    auto& members = value.get_ref<JsonValue::object_t&>();
    for (auto& member : members) release_json(member.second);
    members.clear();
  }
}

}  // namespace qel
