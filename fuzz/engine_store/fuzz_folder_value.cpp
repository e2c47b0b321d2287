// Folder values from arbitrary UTF-8 text: whatever is stored must write as
// valid UTF-8, read back and write again to the same text, and a text that
// is no JSON document must come back exactly as it was given. The compact
// text made straight from the text, without a tree, must be that same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/json_reader.h"
#include "core/text/unicode_text.h"
#include "engine/engine_store/folder_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!is_well_formed_utf8(text)) return 0;

  const JsonValue stored = folder_value_from_text(text);
  const std::string first = folder_value_text(stored);
  if (!is_well_formed_utf8(first)) std::abort();
  if (compact_folder_value(text) != first) std::abort();

  JsonReader reader(first);
  JsonValue back;
  if (!reader.read_value(back) || !reader.finish()) std::abort();
  if (folder_value_text(back) != first) std::abort();

  JsonReader direct(text);
  JsonValue parsed;
  const bool is_document = direct.read_value(parsed) && direct.finish();
  if (!is_document && back != JsonValue(std::string(text))) std::abort();
  return 0;
}
