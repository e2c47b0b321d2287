#pragma once
// The field types of engine store records that the store copies whole and
// never reads.
#include <array>
#include <cstddef>

namespace qel {

// A fixed-size value held as its bytes.
template <std::size_t N>
using PlainValue = std::array<std::byte, N>;

}  // namespace qel
