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
