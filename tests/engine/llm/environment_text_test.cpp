/*
 * Feeds byte strings to is_valid_utf8 and compares the answers with those expected: characters of
 * one to four bytes pass, up to U+10FFFF, while overlong, surrogate, cut-off and stray bytes fail.
 */
#include "engine/llm/environment_text.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(EnvironmentTextTest, Utf8Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  for (const Case& c : {
           Case{"", true},
           Case{"plain ascii", true},
           Case{"caf\xc3\xa9", true},
           Case{"\xe2\x82\xac", true},              // U+20AC
           Case{"\xf0\x9f\x98\x80", true},          // U+1F600
           Case{"\xf4\x8f\xbf\xbf", true},          // U+10FFFF
           Case{"\xff", false},
           Case{"\xc0\xaf", false},                 // overlong "/"
           Case{"\xe0\x80\xaf", false},             // overlong
           Case{"\xed\xa0\x80", false},             // surrogate U+D800
           Case{"\xf4\x90\x80\x80", false},         // above U+10FFFF
           Case{"\xc3", false},                     // truncated
           Case{"\xe2\x82", false},                 // truncated
           Case{"\x80", false},                     // lone continuation
       }) {
    // Prints the bytes escaped, so a failing row can be told from the others even when its string
    // is not readable text.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace qel
