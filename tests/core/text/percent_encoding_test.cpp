#include "core/text/percent_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/text/control_bytes.h"

namespace qel {
namespace {

using namespace std::string_literals;

struct Case {
  std::string in, out;
};

TEST(PercentEncodingTest, EncodesAllButUnreservedBytes) {
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b&c#d/e?f=g%h", "a%20b%26c%23d%2Fe%3Ff%3Dg%25h"},
      {"\x00\x7F\xFF"s, "%00%7F%FF"},
      {"caf\xC3\xA9", "caf%C3%A9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
    EXPECT_EQ(percent_decode(c.out), c.in) << c.out;
  }
}

TEST(PercentEncodingTest, DecodesOnlyWholeEscapes) {
  const Case cases[] = {
      {"%41%2f%2F", "A//"}, {"%", "%"}, {"%4", "%4"}, {"%zz%4g", "%zz%4g"}, {"100%", "100%"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(PercentEncodingTest, DecodesPlusAsASpaceOnlyWhenAsked) {
  EXPECT_EQ(percent_decode("a+b%2Bc%20d"), "a+b+c d");
  EXPECT_EQ(percent_decode("a+b%2Bc%20d", PlusSign::Space), "a b+c d");
}

// The other spellings of an escaped text: the hex digits of whole escapes
// in one case, and "+" for "%20"; nothing else changes.
TEST(PercentEncodingTest, RespellsOnlyWholeEscapes) {
  struct Spellings {
    std::string text, upper, lower, plus;
  };
  const Spellings cases[] = {
      {"p%40ss%3aw0rd-99", "p%40ss%3Aw0rd-99", "p%40ss%3aw0rd-99", "p%40ss%3aw0rd-99"},
      {"caf%C3%A4 %c3%a4", "caf%C3%A4 %C3%A4", "caf%c3%a4 %c3%a4", "caf%C3%A4 %c3%a4"},
      {"sk-LOWERHEX%2FKEY9", "sk-LOWERHEX%2FKEY9", "sk-LOWERHEX%2fKEY9", "sk-LOWERHEX%2FKEY9"},
      {"a%20b%2520c+d", "a%20b%2520c+d", "a%20b%2520c+d", "a+b%2520c+d"},
      // No escape: a lone '%', one hex digit, letters past 'f', the end.
      {"%ab%a%zz%A", "%AB%a%zz%A", "%ab%a%zz%A", "%ab%a%zz%A"},
      {"ABCDEF abcdef", "ABCDEF abcdef", "ABCDEF abcdef", "ABCDEF abcdef"},
      {"", "", "", ""},
  };
  for (const Spellings& c : cases) {
    EXPECT_EQ(with_escapes_in_case(c.text, HexCase::Upper), c.upper) << c.text;
    EXPECT_EQ(with_escapes_in_case(c.text, HexCase::Lower), c.lower) << c.text;
    EXPECT_EQ(with_plus_for_space(c.text), c.plus) << c.text;
    EXPECT_EQ(percent_decode(c.upper), percent_decode(c.lower)) << c.text;
  }
}

TEST(ControlBytesTest, EncodesOnlyControlBytes) {
  const Case cases[] = {
      {"http://h/p?q=1", "http://h/p?q=1"},
      {"a\tb c", "a\tb c"},  // tab and space stay
      {"a\nb\rc\x1F\x7F"s, "a%0Ab%0Dc%1F%7F"},
      {"\x00x"s, "%00x"},
      {"caf\xC3\xA9 %41", "caf\xC3\xA9 %41"},  // non-ASCII bytes and '%' stay
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_encode_control_bytes(c.in), c.out) << c.in;
    EXPECT_EQ(has_control_byte(c.in), c.in != c.out) << c.in;
  }
}

}  // namespace
}  // namespace qel
