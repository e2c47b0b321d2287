#pragma once
// Compact JSON text made straight from JSON text, with no tree in between.
// The result is byte for byte what JsonWriter::value writes of the value
// that JsonReader::read_value makes of the same text: no whitespace, object
// members in ascending byte order of their keys (a repeated key keeping its
// last value), integers that fit 64 bits as integers and every other number
// as its shortest float64 text, strings with canonical escapes. The same
// nesting limit and number range apply.
//
// Objects whose keys already come in ascending order are copied member by
// member as they are read; the others are put in order when they close.
#include <string>
#include <string_view>

namespace qel {

// Appends the compact text of the one JSON document that `text` holds to
// `out` and returns true. When `text` is not one JSON document (or nests
// 128 levels or deeper, or holds a number beyond the float64 range) returns
// false and leaves `out` as it was.
bool append_compact_json(std::string& out, std::string_view text);

}  // namespace qel
