#pragma once
// Counter and time arithmetic that stops at the ends of its type instead of
// wrapping around.
#include <cstdint>
#include <limits>
#include <type_traits>

namespace qel {

template <class T>
  requires std::is_unsigned_v<T>
constexpr T saturating_add(T a, T b) {
  const T sum = static_cast<T>(a + b);
  return sum < a ? std::numeric_limits<T>::max() : sum;
}

template <class T>
  requires std::is_unsigned_v<T>
constexpr T saturating_sub(T a, T b) {
  return a > b ? static_cast<T>(a - b) : T{0};
}

// a - b for signed 64-bit times, clamped to the range of the type.
constexpr int64_t saturating_diff(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<int64_t>::max()
                 : std::numeric_limits<int64_t>::min();
  return out;
}

}  // namespace qel
