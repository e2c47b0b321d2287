#include "api/builder/notice_text.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

// The masking itself is mask_url_user_info's and mask_address's (their own
// tests); a notice masks
// first and escapes after, so a control character inside a password hides
// nothing.
TEST(NoticeTextTest, MasksTheUserInfoThenEscapes) {
  struct Case {
    const char* in;
    UrlsIn where;
    const char* out;
  };
  for (const Case& c : {
           Case{"postgres://u:pw@h:5432/db", UrlsIn::Address, "postgres://****@h:5432/db"},
           Case{"postgres://u:p\nw/x@h/d\nb", UrlsIn::Address, "postgres://****@h/d\\nb"},
           // A setting without "//" has no user-info: it is a path.
           Case{"root:pw secret@db/x", UrlsIn::Address, "root:pw secret@db/x"},
           Case{"sqlite:data@2024.db", UrlsIn::Address, "sqlite:data@2024.db"},
           // An address's secret query values are masked too.
           Case{"postgres://u:p@h/db?Password=x&sslmode=y", UrlsIn::Address,
                "postgres://****@h/db?Password=****&sslmode=y"},
           Case{"see h/db?password=x", UrlsIn::Text, "see h/db?password=x"},
           Case{"open mysql://u:p@h/x\tfailed", UrlsIn::Text, "open mysql://****@h/x\\tfailed"},
           Case{"/plain/path:with@signs", UrlsIn::Address, "/plain/path:with@signs"},
       }) {
    EXPECT_EQ(notice_safe(c.in, c.where), c.out) << c.in;
  }
}

// Every place an error text quotes the address shows it as the address is
// shown; the rest of the text is masked and escaped as free text.
TEST(NoticeTextTest, AQuotedAddressIsMaskedAsTheAddress) {
  struct Case {
    const char* text;
    const char* address;
    const char* out;
  };
  for (const Case& c : {
           Case{"open /d?sig=s1&a=b: no; again /d?sig=s1&a=b", "/d?sig=s1&a=b",
                "open /d?sig=****&a=b: no; again /d?sig=****&a=b"},
           Case{"at /d?Token=t1 x\ny", "/d?Token=t1 x", "at /d?Token=****\\ny"},
           // The address is not quoted: the text is masked as free text.
           Case{"at http://u:p@h/", "/elsewhere?key=k", "at http://****@h/"},
           // An empty address is quoted nowhere.
           Case{"a\nb", "", "a\\nb"},
       }) {
    EXPECT_EQ(notice_safe_quoting(c.text, c.address), c.out) << c.text;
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
