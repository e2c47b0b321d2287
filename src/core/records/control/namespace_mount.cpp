/*
 * Reads and writes an integer pair as a two-element JSON array, reporting a short array with the
 * number of elements found.
 */
#include "core/records/control/namespace_mount.h"

namespace qel {
namespace {

constexpr std::string_view kPairExpecting = "a tuple of size 2";

// For [5] the message reads "invalid length 1, expected a tuple of size 2".
bool short_pair(JsonReader& r, std::size_t found) {
  return r.fail("invalid length " + std::to_string(found) + ", expected " +
                std::string(kPairExpecting));
}

}  // namespace

void JsonCodec<std::pair<int64_t, int64_t>>::write(
    JsonWriter& w, const std::pair<int64_t, int64_t>& range) {
  w.begin_array();
  w.i64(range.first);
  w.i64(range.second);
  w.end_array();
}

bool JsonCodec<std::pair<int64_t, int64_t>>::read(
    JsonReader& r, std::pair<int64_t, int64_t>& range) {
  if (!r.begin_array(kPairExpecting)) return false;
  // Filled first and copied to the output at the end, so a failure halfway leaves the caller's
  // range unchanged.
  std::pair<int64_t, int64_t> value;
  bool more = false;
  if (!r.next_element(more)) return false;
  if (!more) return short_pair(r, 0);
  if (!r.read_i64(value.first) || !r.next_element(more)) return false;
  if (!more) return short_pair(r, 1);
  if (!r.read_i64(value.second) || !r.end_fixed_array()) return false;
  range = value;
  return true;
}

}  // namespace qel
