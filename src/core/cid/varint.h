#pragma once
// Unsigned varints of the multiformats specification: 7 bits per byte,
// least significant group first, the high bit set on every byte but the
// last. A 64-bit value takes at most 10 bytes.
#include <cstdint>
#include <span>
#include <vector>

namespace qel {

inline constexpr std::size_t kMaxVarintBytes = 10;

// Appends the shortest encoding of `value`.
void write_varint(std::vector<uint8_t>& out, uint64_t value);

enum class VarintStatus : uint8_t {
  Ok,
  Truncated,  // the input ended inside the varint
  Invalid,    // longer than 64 bits, or not in its shortest form
};

// Reads one varint from the front of `in`, advancing it past the bytes read.
// On failure `in` is left where the varint started.
VarintStatus read_varint(std::span<const uint8_t>& in, uint64_t& value);

}  // namespace qel
