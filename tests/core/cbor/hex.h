/*
 * Converts between byte vectors and lower-case hex text, so tests can state expected bytes as
 * readable strings.
 */
#pragma once
// Hex helpers for byte-exact expectations.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel::test {

// "f9 3c 00" -> {0xf9, 0x3c, 0x00}; spaces are ignored.
inline std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  // Holds the first digit of a pair, or -1 when none is waiting. An odd last digit stays here and
  // is not output, so "f9 3" gives {0xf9}.
  int pending = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(static_cast<uint8_t>(pending * 16 + v));
      pending = -1;
    }
  }
  return out;
}

inline std::string to_hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

}  // namespace qel::test
