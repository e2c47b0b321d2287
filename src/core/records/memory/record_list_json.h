#pragma once
// Records kept as one JSON array per stored value (interference edges,
// write-ahead entries): the array is written and read as a whole, and the
// first element that fails fails the list with that element's error.
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_error.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/schema/json_codec.h"

namespace qel {

template <JsonCodable T>
void write_record_list_json(const std::vector<T>& items, std::string& out) {
  JsonWriter w(out);
  JsonCodec<std::vector<T>>::write(w, items);
}

template <JsonCodable T>
JsonResult<std::vector<T>> read_record_list_json(std::string_view text) {
  return from_json<std::vector<T>>(text);
}

}  // namespace qel
