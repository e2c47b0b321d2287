/*
 * Turns folder values between JSON text and a value tree, or straight from text to compact text.
 */
#include "engine/engine_store/folder_value.h"

#include "core/json/compact_json.h"
#include "core/json/json_escape.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

namespace qel {

JsonValue folder_value_from_text(std::string_view text) {
  JsonReader reader(text);
  JsonValue value;
  // Reading a value is not enough: `1 2` yields 1 first, and finish() then rejects the rest.
  if (reader.read_value(value) && reader.finish()) return value;
  return JsonValue(std::string(text));
}

std::string folder_value_text(const JsonValue& value) {
  std::string out;
  JsonWriter writer(out);
  writer.value(value);
  return out;
}

std::string compact_folder_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (!append_compact_json(out, text)) append_json_string(out, text);
  return out;
}

}  // namespace qel
