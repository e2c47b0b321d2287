#include "core/text/uri_user_info.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

// The user-info found, as text, or "-" when there is none.
std::string user_info_of(std::string_view text, std::string_view ends = "/?#") {
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return "-";
  const auto span = find_uri_user_info(text, separator, ends);
  if (!span) return "-";
  EXPECT_EQ(text[span->end], '@');
  return std::string(text.substr(span->begin, span->end - span->begin));
}

TEST(UriUserInfoTest, IsWhatPrecedesTheLastAtOfTheAuthority) {
  struct Case {
    const char* text;
    const char* user_info;
  };
  for (const Case& c : {
           Case{"http://user:pw@host/v1", "user:pw"},
           Case{"http://user@host", "user"},
           Case{"http://a@b@host?x", "a@b"},
           Case{"http://@host", ""},
           Case{"http://host/path@x", "-"},
           Case{"http://host?q=a@b", "-"},
           Case{"http://host#a@b", "-"},
           Case{"http://host", "-"},
           Case{"http://", "-"},
           Case{"x:a@b", "-"},
       }) {
    EXPECT_EQ(user_info_of(c.text), c.user_info) << c.text;
  }
}

TEST(UriUserInfoTest, TheAuthorityEndsAtTheGivenBytes) {
  EXPECT_EQ(user_info_of("http://host and x@y", "/?# "), "-");
  EXPECT_EQ(user_info_of("http://host and x@y"), "host and x");
  EXPECT_EQ(user_info_of("http://u:p@h and x@y", "/?# "), "u:p");
}

}  // namespace
}  // namespace qel
