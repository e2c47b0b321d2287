#pragma once
// Call limits per second and per minute with a burst allowance; used by tool
// bindings and by the per-operation limits of an execution policy.
#include <cstdint>
#include <optional>
#include <tuple>

#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

struct RateLimit {
  uint32_t max_per_second = 0;
  uint32_t max_per_minute = 0;
  uint32_t max_burst = 0;  // kept and written; nothing reads it

  bool operator==(const RateLimit&) const = default;
};

template <>
struct RecordSchema<RateLimit> {
  static constexpr std::string_view name = "RateLimit";
  static const auto& fields() {
    static const auto f = std::make_tuple(
        field("max_per_second", &RateLimit::max_per_second),
        field("max_per_minute", &RateLimit::max_per_minute),
        field("max_burst", &RateLimit::max_burst));
    return f;
  }
};

// The value of a `rate_limit` key: null is no limit, anything else a
// RateLimit.
bool read_optional_rate_limit(JsonReader& r, std::optional<RateLimit>& out);

}  // namespace qel
