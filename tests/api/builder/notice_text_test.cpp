#include "api/builder/notice_text.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(NoticeTextTest, MasksOnlyTheUserInfoPassword) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {
           Case{"postgres://u:pw@h:5432/db", "postgres://u:****@h:5432/db"},
           Case{"postgres://u:@h/db", "postgres://u:****@h/db"},
           Case{"postgres://u@h/db", "postgres://u@h/db"},
           Case{"postgres://h:5432/db", "postgres://h:5432/db"},
           Case{"postgres://h/db?user=a:b@c", "postgres://h/db?user=a:b@c"},
           Case{"x://u:p@h", "x://u:****@h"},
           Case{"sqlite:relative.db", "sqlite:relative.db"},
           Case{"/plain/path:with@signs", "/plain/path:with@signs"},
           Case{"", ""},
       }) {
    EXPECT_EQ(mask_uri_password(c.in), c.out) << c.in;
  }
}

TEST(NoticeTextTest, EscapesControlCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const Case& c : {
           Case{"a\nb\rc\td", "a\\nb\\rc\\td"},
           Case{std::string("nul\0end", 7), "nul\\x{00}end"},
           Case{"esc\x1b[31m", "esc\\x{1b}[31m"},
           Case{"del\x7f", "del\\x{7f}"},
           Case{"c1\xc2\x85next", "c1\\u{85}next"},
           Case{"caf\xc3\xa9 \xe2\x80\xa8 \xff", "caf\xc3\xa9 \xe2\x80\xa8 \xff"},
           Case{"back\\slash", "back\\slash"},
       }) {
    EXPECT_EQ(escape_control_characters(c.in), c.out) << ::testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace qel
