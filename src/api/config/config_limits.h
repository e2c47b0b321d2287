#pragma once
// Bounds that keep loading a configuration document cheap whatever its input.
#include <cstddef>
#include <cstdint>

namespace qel::config_limits {

// Largest configuration text, before and after interpolation.
inline constexpr std::size_t kMaxTextBytes = std::size_t{4} << 20;
// Bytes that the replace-all passes of interpolation may scan in total.
inline constexpr std::uint64_t kMaxInterpolationWork = std::uint64_t{256} << 20;
// Deepest nesting of mappings and sequences, aliases included.
inline constexpr std::size_t kMaxNesting = 128;
// Nodes that aliases may bring into a document in total.
inline constexpr std::uint64_t kMaxAliasNodes = 100'000;

}  // namespace qel::config_limits
