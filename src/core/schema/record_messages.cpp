/*
 * Words the failures for missing, repeated and miscounted fields, and carries a 32-byte array
 * through JSON as an array of 32 numbers, one per byte.
 */
#include <charconv>

#include "core/schema/json_codec.h"

namespace qel {

std::string missing_field_message(std::string_view key) {
  std::string out = "missing field `";
  out.append(key).push_back('`');
  return out;
}

std::string duplicate_field_message(std::string_view key) {
  std::string out = "duplicate field `";
  out.append(key).push_back('`');
  return out;
}

// Index 1 with expecting "struct TokenUsage" and count 4 gives "invalid length 1, expected struct
// TokenUsage with 4 elements"; a count of 1 takes the singular.
std::string invalid_length_message(std::size_t index, std::string_view expecting,
                                   std::size_t count) {
  std::string out = "invalid length " + std::to_string(index) + ", expected ";
  out.append(expecting).append(" with ").append(std::to_string(count));
  out.append(count == 1 ? " element" : " elements");
  return out;
}

void JsonCodec<std::array<uint8_t, 32>>::write(JsonWriter& w, const std::array<uint8_t, 32>& v) {
  w.begin_array();
  for (uint8_t b : v) w.u64(b);
  w.end_array();
}

// Exactly 32 elements: fewer fail with the length error, a 33rd with
// "trailing characters".
bool JsonCodec<std::array<uint8_t, 32>>::read(JsonReader& r, std::array<uint8_t, 32>& v) {
  if (!r.begin_array("an array of length 32")) return false;
  // Elements gather in a local array, so a read that fails halfway leaves v as it was.
  std::array<uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    bool more = false;
    if (!r.next_element(more)) return false;
    // The array ended early: after five elements this is reached with i at 5, which is the length
    // reported.
    if (!more) {
      return r.fail("invalid length " + std::to_string(i) + ", expected an array of length 32");
    }
    if (!r.read_u8(out[i])) return false;
  }
  if (!r.end_fixed_array()) return false;
  v = out;
  return true;
}

}  // namespace qel
