#pragma once
// Audit timestamps as RFC 3339 text in UTC.
#include <cstdint>
#include <string>

namespace qel {

// The last millisecond of 9999-12-31, the latest time with a four-digit year.
inline constexpr int64_t kLatestRfc3339Millis = 253402300799999;

// "1970-01-01T00:00:01.500+00:00": the offset always "+00:00", the
// milliseconds only when not 0. A time before the epoch or past year 9999
// has no such text and is written as its decimal number of milliseconds.
std::string rfc3339_from_millis(int64_t millis);
// The same written over `out`, whose storage is kept.
void write_rfc3339_from_millis(int64_t millis, std::string& out);

}  // namespace qel
