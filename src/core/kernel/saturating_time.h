#pragma once
// A time plus a signed offset, clamped to the range of signed 64-bit
// milliseconds instead of wrapping.
#include <cstdint>
#include <limits>

namespace qel {

constexpr int64_t saturating_time_add(int64_t time, int64_t offset) {
  int64_t out = 0;
  if (__builtin_add_overflow(time, offset, &out))
    return offset < 0 ? std::numeric_limits<int64_t>::min()
                      : std::numeric_limits<int64_t>::max();
  return out;
}

}  // namespace qel
