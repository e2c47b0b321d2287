#pragma once
// Random UUIDs of version 4 in their 36-character lower-case hyphenated form,
// e.g. "3f0c2a9e-7b1d-4c55-9a0e-12ab34cd56ef". The 16 bytes come from the
// operating system's random source on every call; there is no seeded
// generator behind them and no fallback: a random source that cannot deliver
// is a Panic.
#include <array>
#include <cstdint>
#include <string>

namespace qel {

// The text form of 16 bytes with the version and variant bits set: byte 6's
// high nibble becomes 4, byte 8's two high bits become 10.
std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes);

// A fresh random UUID version 4.
std::string new_uuid_v4();

}  // namespace qel
