/*
 * Reads a nullable rate limit through the codec for optional values.
 */
#include "core/records/control/rate_limit.h"

namespace qel {

bool read_optional_rate_limit(JsonReader& r, std::optional<RateLimit>& out) {
  return JsonCodec<std::optional<RateLimit>>::read(r, out);
}

}  // namespace qel
