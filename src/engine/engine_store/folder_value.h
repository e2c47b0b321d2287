#pragma once
// Folder values as text. A value is written in as one JSON document; text
// that is not one (malformed, trailing characters, nested 128 levels or
// deeper, a number beyond the float64 range, an escape that makes no valid
// UTF-8) is kept whole as a JSON string, so every value reads back. Values
// come out as compact JSON: no whitespace, object keys in ascending byte
// order, floats in their shortest round-trip form (1.50 as 1.5, 1e2 as
// 100.0). A store keeps each value as that compact text.
#include <string>
#include <string_view>

#include "core/json/json_value.h"

namespace qel {

// The JSON document `text` holds, or `text` itself as a JSON string.
JsonValue folder_value_from_text(std::string_view text);

// The compact JSON text of `value`.
std::string folder_value_text(const JsonValue& value);

// The compact JSON text of the value `text` is read as: equal to
// folder_value_text(folder_value_from_text(text)), made without a tree.
std::string compact_folder_value(std::string_view text);

}  // namespace qel
