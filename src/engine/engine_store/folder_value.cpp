#include "engine/engine_store/folder_value.h"

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

namespace qel {

JsonValue folder_value_from_text(std::string_view text) {
  JsonReader reader(text);
  JsonValue value;
  if (reader.read_value(value) && reader.finish()) return value;
  return JsonValue(std::string(text));
}

std::string folder_value_text(const JsonValue& value) {
  std::string out;
  JsonWriter writer(out);
  writer.value(value);
  return out;
}

}  // namespace qel
