#pragma once
// Bounds that keep loading a configuration document cheap whatever its input.
// Besides refusing what is not YAML, the loader stops hostile input at five
// limits: 4 MiB of text, both as read and after interpolation
// (kMaxTextBytes); 256 MiB scanned in total by interpolation's replace-all
// passes (kMaxInterpolationWork); 100,000 nodes brought in by aliases
// (kMaxAliasNodes); 4 MiB of scalar text brought in by aliases
// (kMaxAliasBytes); and 128 levels of nesting, aliases included
// (kMaxNesting). The size, work and alias-text refusals are TooLarge errors,
// the others Parse errors.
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
// Bytes of scalar text (keys included) that aliases may bring into a
// document in total: every alias that is read is a copy of its node's text.
inline constexpr std::uint64_t kMaxAliasBytes = std::uint64_t{4} << 20;

}  // namespace qel::config_limits
