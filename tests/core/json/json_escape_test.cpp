#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/json/json_escape.h"

namespace qel {
namespace {

TEST(JsonEscape, EscapeTable) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\x01\x1b\x1f", "\"\\u0001\\u001b\\u001f\""},
      {"tab\there\x1b", "\"tab\\there\\u001b\""},
      {"/", "\"/\""},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.json) << c.json;
  }
}

TEST(JsonEscape, EveryControlByteIsEscaped) {
  for (int b = 0; b < 0x20; ++b) {
    std::string out;
    append_json_string(out, std::string(1, static_cast<char>(b)));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(),
                            [](char c) { return static_cast<unsigned char>(c) >= 0x20; }))
        << b;
    // Index 0 holds the opening quote, so the escape of a one-byte text starts at index 1.
    EXPECT_EQ(out[1], '\\') << b;
  }
}

}  // namespace
}  // namespace qel
