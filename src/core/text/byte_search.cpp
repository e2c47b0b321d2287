#include "core/text/byte_search.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qel {
namespace {

constexpr std::size_t npos = std::string_view::npos;

std::size_t memmem_from(std::string_view text, std::string_view needle, std::size_t from) {
  const auto* found = static_cast<const char*>(
      memmem(text.data() + from, text.size() - from, needle.data(), needle.size()));
  return found == nullptr ? npos : static_cast<std::size_t>(found - text.data());
}

// Compares short runs in place, where a call to memcmp would cost more
// than the comparison.
bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

std::size_t find_bytes(std::string_view text, std::string_view needle) noexcept {
  const std::size_t n = text.size();
  const std::size_t m = needle.size();
  if (m == 0) return 0;
  if (m > n) return npos;
  if (m == 1) {
    const auto* found = static_cast<const char*>(std::memchr(text.data(), needle[0], n));
    return found == nullptr ? npos : static_cast<std::size_t>(found - text.data());
  }
#if defined(__SSE2__)
  constexpr std::size_t kBlock = 16;
  // Bytes compared in vain; past this many more than the bytes scanned, the
  // filter is no help and memmem takes over.
  constexpr std::size_t kWasteSlack = 4096;
  const char* s = text.data();
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i last = _mm_set1_epi8(needle[m - 1]);
  std::size_t wasted = 0;
  std::size_t i = 0;
  for (; i + (m - 1) + kBlock <= n; i += kBlock) {
    if (wasted > i + kWasteSlack) return memmem_from(text, needle, i);
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + m - 1));
    auto candidates = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(tail, last))));
    while (candidates != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(candidates));
      // The first and last bytes already match.
      if (same_bytes(s + at + 1, needle.data() + 1, m - 2)) return at;
      wasted += m;
      candidates &= candidates - 1;
    }
  }
  // Fewer than a block of places are left.
  return memmem_from(text, needle, i);
#else
  return memmem_from(text, needle, 0);
#endif
}

}  // namespace qel
