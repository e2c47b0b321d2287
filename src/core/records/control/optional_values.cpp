/*
 * Passes each call straight to the codec of the matching optional type, so the header needs only
 * the JSON reader and not the codec templates.
 */
#include "core/records/control/optional_values.h"

#include "core/schema/json_codec.h"

namespace qel {

bool read_opt_string(JsonReader& r, std::optional<std::string>& out) {
  return JsonCodec<std::optional<std::string>>::read(r, out);
}

bool read_opt_i64(JsonReader& r, std::optional<int64_t>& out) {
  return JsonCodec<std::optional<int64_t>>::read(r, out);
}

bool read_opt_u64(JsonReader& r, std::optional<uint64_t>& out) {
  return JsonCodec<std::optional<uint64_t>>::read(r, out);
}

}  // namespace qel
