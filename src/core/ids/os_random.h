#pragma once
// Bytes from the operating system's random source (getrandom). There is no
// fallback: a source that cannot deliver is a Panic.
#include <cstdint>
#include <span>

namespace qel {

void os_random_bytes(std::span<std::uint8_t> out);

}  // namespace qel
