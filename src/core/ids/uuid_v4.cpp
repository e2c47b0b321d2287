/*
 * Draws 16 random bytes, stamps the version and variant bits over them and formats 36 characters
 * of lowercase hex.
 */
#include "core/ids/uuid_v4.h"

#include <cstddef>
#include <string>

#include "core/ids/os_random.h"

namespace qel {

std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes) {
  // Keeps the low four bits and sets the version: 0xAB becomes 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Keeps six bits under the variant 10: 0xFF becomes 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  os_random_bytes(bytes);
  return uuid_v4_text(bytes);
}

}  // namespace qel
