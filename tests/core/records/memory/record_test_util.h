#pragma once
// Small helpers shared by the memory-record tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/record_read_util.h"
#include "core/schema/cbor_codec.h"
#include "core/schema/json_codec.h"

namespace qel::testing {

// "af 64 74" -> bytes; whitespace separated, case-insensitive.
inline std::vector<uint8_t> hex_bytes(std::string_view text) {
  std::vector<uint8_t> out;
  std::istringstream in{std::string(text)};
  std::string byte;
  while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

inline std::string hex_text(const std::vector<uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

template <class T>
std::vector<uint8_t> cbor_of(const T& value) {
  std::vector<uint8_t> out;
  to_cbor(value, out);
  return out;
}

// The message (without position) of reading `json` as a T, which must fail.
template <class T>
std::string read_error(std::string_view json) {
  auto result = from_json<T>(json);
  EXPECT_FALSE(result.ok()) << json << " read unexpectedly";
  if (result.ok()) return {};
  return result.error().message;
}

// Whether `haystack` contains `needle` as a contiguous byte run.
inline bool contains_bytes(const std::vector<uint8_t>& haystack,
                           const std::vector<uint8_t>& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

}  // namespace qel::testing
