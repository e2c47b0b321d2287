#pragma once
// A 32-byte root of a hash tree. Its JSON form is an array of exactly 32
// numbers and its CBOR form an array of 32 unsigned integers, never a byte
// string.
#include <array>
#include <cstdint>

namespace qel {

using Root32 = std::array<uint8_t, 32>;

}  // namespace qel
