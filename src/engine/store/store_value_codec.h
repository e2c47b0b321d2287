#pragma once
// Stored values are the records' compact JSON forms.
#include <string>
#include <string_view>
#include <utility>

#include "core/schema/json_codec.h"
#include "core/store/store_result.h"

namespace qel {

// The JSON form of a value, refused ("Serialize: ...") when it would not read
// back: the JSON writer turns NaN and the infinities into null, which a float
// field that is not optional cannot take, and a value that cannot be read
// must never reach the file.
template <class T>
StoreResult<std::string> encode_stored(const T& value) {
  std::string out;
  out.reserve(128);
  to_json(value, out);
  auto back = from_json<T>(std::string_view(out));
  if (!back) return StoreError("Serialize: " + back.error().to_string());
  return out;
}

// A stored JSON value read back ("Deserialize: ..." when it does not read).
template <class T>
StoreResult<T> decode_stored(std::string_view bytes) {
  auto value = from_json<T>(bytes);
  if (!value) return StoreError("Deserialize: " + value.error().to_string());
  return std::move(value).value();
}

}  // namespace qel
