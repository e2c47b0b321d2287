#include "core/text/environment_text.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qel {
namespace {

// A value is text only when it is valid UTF-8; one that is not is told
// apart from an unset variable.
TEST(EnvironmentTextTest, ValueMustBeValidUtf8) {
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
    ASSERT_EQ(setenv("QEL_ENVIRONMENT_TEXT_TEST", c.bytes.c_str(), 1), 0);
    const EnvironmentValue read = environment_text("QEL_ENVIRONMENT_TEXT_TEST");
    EXPECT_EQ(read.text().has_value(), c.valid) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(read.is_not_utf8(), !c.valid) << ::testing::PrintToString(c.bytes);
    if (read.text()) {
      EXPECT_EQ(*read.text(), c.bytes);
    }
  }
  unsetenv("QEL_ENVIRONMENT_TEXT_TEST");
  EXPECT_FALSE(environment_text("QEL_ENVIRONMENT_TEXT_TEST").text().has_value());
  EXPECT_FALSE(environment_text("QEL_ENVIRONMENT_TEXT_TEST").is_not_utf8());
}

}  // namespace
}  // namespace qel
