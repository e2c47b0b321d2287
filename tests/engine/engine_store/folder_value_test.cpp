// Folder values: text read as one JSON document or kept as a JSON string,
// and written back as compact JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_store/folder_value.h"

namespace qel::testing {
namespace {

struct ValueCase {
  std::string text;
  std::string written;  // folder_value_text of what was read
};

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Texts and the compact text of the value each is read as.
const std::vector<ValueCase>& value_cases() {
  static const std::vector<ValueCase> cases{
      // Documents, with whitespace around and between tokens.
      {"42", "42"},
      {" [1 , 2] ", "[1,2]"},
      {"\t\r\n{\"b\":1,\"a\":2}\n", "{\"a\":2,\"b\":1}"},
      {"{\"k\":1,\"k\":2}", "{\"k\":2}"},
      {"null", "null"},
      {"true", "true"},
      {"\"hi\\u00e9\\n\"", "\"hi\xc3\xa9\\n\""},
      {"\"\\ud83d\\ude00\"", "\"\xf0\x9f\x98\x80\""},
      // Numbers: 64-bit integers stay integers, everything else is a double.
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"1.50", "1.5"},
      {"1e2", "100.0"},
      {"1e16", "1e+16"},
      {"-0.0", "-0.0"},
      {nested(127), nested(127)},
      // Anything else is kept whole as a string.
      {"hello", "\"hello\""},
      {"", "\"\""},
      {"   ", "\"   \""},
      {"42 x", "\"42 x\""},
      {"[1,2", "\"[1,2\""},
      {"[1,]", "\"[1,]\""},
      {"\f42", "\"\\f42\""},         // form feed is no JSON whitespace
      {"42\v", "\"42\\u000b\""},
      {"1e400", "\"1e400\""},        // beyond the float64 range
      {"-1e400", "\"-1e400\""},
      {"\"\\ud800\"", "\"\\\"\\\\ud800\\\"\""},  // a lone surrogate
      {"'a'", "\"'a'\""},
      {"NaN", "\"NaN\""},
      {nested(128), "\"" + nested(128) + "\""},
      {std::string("\"a\0b\"", 5), "\"\\\"a\\u0000b\\\"\""},  // raw NUL inside a string
      {"\"\\u0000\"", "\"\\u0000\""},
      // Members in any order, repeated keys, escaped keys, nested objects.
      {"{\"b\":{\"y\":1,\"x\":[{\"d\":0,\"c\":0}]},\"a\":2,\"b\":3}", "{\"a\":2,\"b\":3}"},
      {"{\"b\":{\"y\":1,\"x\":[{\"d\":0,\"c\":0}]},\"a\":2}",
       "{\"a\":2,\"b\":{\"x\":[{\"c\":0,\"d\":0}],\"y\":1}}"},
      {"{\"a\":1,\"\\n\":2,\"\\u0041\":3}", "{\"\\n\":2,\"A\":3,\"a\":1}"},
      {"{\"\u00e9\":1,\"z\":2,\"\\u00e9\":3}", "{\"z\":2,\"\u00e9\":3}"},
  };
  return cases;
}

TEST(FolderValue, TextIsReadAsJsonOrKeptAsAString) {
  for (const ValueCase& c : value_cases()) {
    EXPECT_EQ(folder_value_text(folder_value_from_text(c.text)), c.written) << c.text;
  }
}

// The compact text made without a tree is the text of the value read.
TEST(FolderValue, CompactTextIsTheTextOfTheValueRead) {
  for (const ValueCase& c : value_cases()) {
    EXPECT_EQ(compact_folder_value(c.text), c.written) << c.text;
  }
}

TEST(FolderValue, KeptTextReadsBackExactly) {
  for (const std::string text : {"hello", "", "[1,2", "1e400", "\"\\ud800\"", "\x7f\x01"}) {
    const JsonValue kept = folder_value_from_text(text);
    ASSERT_TRUE(kept.is_string()) << text;
    EXPECT_EQ(kept.get<std::string>(), text);
    // Its written form is a JSON document that reads back as the same string.
    EXPECT_EQ(folder_value_from_text(folder_value_text(kept)), kept) << text;
  }
}

}  // namespace
}  // namespace qel::testing
