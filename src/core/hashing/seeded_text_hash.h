#pragma once
// A keyed hash for tables keyed by text that callers fill: SipHash-2-4 under
// a random key drawn for each hasher, so that no one can choose keys that
// all land in one bucket. Transparent, so lookups take a std::string_view.
//
//   std::unordered_map<std::string, V, SeededTextHash, std::equal_to<>> table;
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace qel {

// SipHash-2-4 of `data` under the 128-bit key (k0, k1).
std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept;

class SeededTextHash {
 public:
  using is_transparent = void;

  SeededTextHash();  // a fresh random key
  SeededTextHash(std::uint64_t k0, std::uint64_t k1) noexcept : k0_(k0), k1_(k1) {}

  std::size_t operator()(std::string_view text) const noexcept {
    return static_cast<std::size_t>(siphash24(k0_, k1_, text));
  }

 private:
  std::uint64_t k0_;
  std::uint64_t k1_;
};

}  // namespace qel

#if defined(__GLIBCXX__)
// SipHash costs more than keeping its result: a standard hash table keyed
// with it keeps each entry's hash code in the entry, so that growing the
// table, erasing and comparing in a lookup compute none again.
template <>
struct std::__is_fast_hash<qel::SeededTextHash> : std::false_type {};
#endif
