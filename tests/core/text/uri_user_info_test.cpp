#include "core/text/uri_user_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

struct Case {
  std::string text;
  std::string shown;
};

// Every case is checked once more on what it shows: masking twice changes
// nothing.
void expect_masked(const std::vector<Case>& cases, UrlsIn where) {
  for (const Case& c : cases) {
    EXPECT_EQ(mask_url_user_info(c.text, where), c.shown) << c.text;
    EXPECT_EQ(mask_url_user_info(c.shown, where), c.shown) << c.text;
  }
}

const std::string kFullwidthAt = "\xef\xbc\xa0";  // U+FF20
const std::string kSmallAt = "\xef\xb9\xab";      // U+FE6B

TEST(UriUserInfoTest, TheWholeUserInfoIsMaskedHoweverThePasswordIsWritten) {
  const std::vector<Case> cases = {
      {"http://user:pw@127.0.0.1:9/v1", "http://****@127.0.0.1:9/v1"},
      {"http://user:pw/SECRET@127.0.0.1:9/v1", "http://****@127.0.0.1:9/v1"},
      {"http://user:pw?SECRET@127.0.0.1:9/v1", "http://****@127.0.0.1:9/v1"},
      {"http://user:pw#SECRET@127.0.0.1:9/v1", "http://****@127.0.0.1:9/v1"},
      {"http://user:pw@SECRET@127.0.0.1:9/v1", "http://****@127.0.0.1:9/v1"},
      {"http://user:pw%40SECRET@127.0.0.1:9/v1", "http://****@127.0.0.1:9/v1"},
      {"http://user:pw/a?b#c@e@127.0.0.1:9/v1?x=1", "http://****@127.0.0.1:9/v1?x=1"},
      {"http://user:SECRET" + kFullwidthAt + "127.0.0.1:9/v1",
       "http://****" + kFullwidthAt + "127.0.0.1:9/v1"},
      {"http://user:SECRET" + kSmallAt + "127.0.0.1:9/v1",
       "http://****" + kSmallAt + "127.0.0.1:9/v1"},
      {"http://user:@host/v1", "http://****@host/v1"},
      {"http://user@host/v1", "http://****@host/v1"},
      {"http://:pw@host", "http://****@host"},
      {"http://user:9@host", "http://****@host"},
      {"http://user:99999/SECRET@host", "http://****@host"},
      {"https://u:p@[::1]:8443/v1", "https://****@[::1]:8443/v1"},
      {"HTTP://u:p@h", "HTTP://****@h"},
      {"postgres://u:p@ss@h:5432/db", "postgres://****@h:5432/db"},
      // A user name or password holding ',' or a quote, or a password of
      // digits followed by one: no port ends the host there.
      {"https://a,b:SECRET@proxy.example.com", "https://****@proxy.example.com"},
      {"https://a\"b:SECRET@proxy.example.com/x", "https://****@proxy.example.com/x"},
      {"https://a'b:SECRET@proxy.example.com/x", "https://****@proxy.example.com/x"},
      {"https://user:123,SECRET@proxy.example.com", "https://****@proxy.example.com"},
      {"https://user:123'SECRET@proxy.example.com", "https://****@proxy.example.com"},
      {"http://user:pw@host:/v1", "http://****@host:/v1"},
      // A scheme-relative "//".
      {"//user:pw@127.0.0.1:9/v1", "//****@127.0.0.1:9/v1"},
      {"//user:pw/SECRET@127.0.0.1:9/v1", "//****@127.0.0.1:9/v1"},
      // A path or query holding '@' after the host keeps its text.
      {"http://host/path@x", "http://host/path@x"},
      {"http://h/a@b?c=d@e", "http://h/a@b?c=d@e"},
      {"http://h:8080/users/@me", "http://h:8080/users/@me"},
      {"http://host?q=a@b", "http://host?q=a@b"},
      {"http://host#a@b", "http://host#a@b"},
      {"http://[::1]:9/a@b", "http://[::1]:9/a@b"},
      {"http://[fe80::1]:9/a@b", "http://[fe80::1]:9/a@b"},
      {"http://u:p@h/a@b?c=d@e", "http://****@h/a@b?c=d@e"},
      {"http://h//x@y", "http://h//x@y"},
      // A password that is digits before its '/' reads as a port: the
      // address's parser reads the host "user" the same way.
      {"http://user:123/x@h", "http://user:123/x@h"},
      // Nothing to mask.
      {"http://@host", "http://@host"},
      {"http://host", "http://host"},
      {"http://", "http://"},
      {"sqlite:relative.db", "sqlite:relative.db"},
      {"/plain/path:with@signs", "/plain/path:with@signs"},
      // One slash after the scheme, or more than two.
      {"http:/user:pw@127.0.0.1:9/v1", "http:/****@127.0.0.1:9/v1"},
      {"http:///user:pw/SECRET@127.0.0.1:9/v1", "http:///****@127.0.0.1:9/v1"},
      {"http:////user:pw?SECRET@127.0.0.1:9/v1", "http:////****@127.0.0.1:9/v1"},
      {"http:/host/a@b", "http:/host/a@b"},
      {"file:///srv/data@2024/k.db", "file:///srv/data@2024/k.db"},
      // Without "//" or a scheme and ":/" there is no user-info: a path, an
      // e-mail address, a time.
      {"user:pw@127.0.0.1:9/v1", "user:pw@127.0.0.1:9/v1"},
      {"user:pw/SECRET@127.0.0.1:9/v1", "user:pw/SECRET@127.0.0.1:9/v1"},
      {"sqlite:data@2024.db", "sqlite:data@2024.db"},
      {"mailto:help@example.com", "mailto:help@example.com"},
      {"data/backup@2024.qeldb", "data/backup@2024.qeldb"},
      {"", ""},
  };
  expect_masked(cases, UrlsIn::Text);
  expect_masked(cases, UrlsIn::Address);
}

// In a whole address an empty port is the scheme's own: the name before it
// is the host, as the address's parser reads it, and what follows is its
// path, query or fragment (a "://" in it opens a URL of its own). In a free
// text "name:" is no host: whatever follows the colon, a password may
// start there, and the user-info up to the at-sign before a host is masked.
TEST(UriUserInfoTest, AnEmptyPortIsAHostOnlyInAWholeAddress) {
  struct EmptyPortCase {
    std::string text, in_address, in_text;
  };
  for (const EmptyPortCase& c : std::vector<EmptyPortCase>{
           {"http://user:/SECRET@host", "http://user:/SECRET@host", "http://****@host"},
           {"http://tokenHEAD:/tokenTAIL@host/v1", "http://tokenHEAD:/tokenTAIL@host/v1",
            "http://****@host/v1"},
           {"http://tokenHEAD://tokenTAIL@host/v1", "http://tokenHEAD://****@host/v1",
            "http://****@host/v1"},
           {"http://tokenHEAD:?tokenTAIL@host/v1", "http://tokenHEAD:?tokenTAIL@host/v1",
            "http://****@host/v1"},
           {"http://127.0.0.1:/v1@x", "http://127.0.0.1:/v1@x", "http://****@x"},
           {"http://[::1]:#a@b", "http://[::1]:#a@b", "http://****@b"},
           {"https://bob:#S3cretpw@proxy.example.com:8080",
            "https://bob:#S3cretpw@proxy.example.com:8080",
            "https://****@proxy.example.com:8080"},
           // No at-sign: nothing to mask either way.
           {"http://host:/v1", "http://host:/v1", "http://host:/v1"},
       }) {
    expect_masked({{c.text, c.in_address}}, UrlsIn::Address);
    expect_masked({{c.text, c.in_text}}, UrlsIn::Text);
  }
}

TEST(UriUserInfoTest, EveryUrlOfAFreeTextIsMasked) {
  expect_masked(
      {
          {"proxy https://a:b@p:8080 and ftp://c@d/x?q#f failed",
           "proxy https://****@p:8080 and ftp://****@d/x?q#f failed"},
          {"at the end http://u:p@h", "at the end http://****@h"},
          {"(http://u:p)w@h/x)", "(http://****@h/x)"},
          {"url (http://user:pw@127.0.0.1:9/v1): refused",
           "url (http://****@127.0.0.1:9/v1): refused"},
          {"url '//user:pw@h/v1' refused", "url '//****@h/v1' refused"},
          {"next=http://u:p@h", "next=http://****@h"},
          {"see http://h/p?next=http://u:p@x/", "see http://h/p?next=http://****@x/"},
          {"upstream https://a,b:SECRET@proxy.example.com failed",
           "upstream https://****@proxy.example.com failed"},
          {"see 'http://u:p@h', then", "see 'http://****@h', then"},
          {"at <https://u:p@h>.", "at <https://****@h>."},
          // A user-info never leaves its word.
          {"http://u:pw and mail x@y.z", "http://u:pw and mail x@y.z"},
          {"a:b@c and http://h", "a:b@c and http://h"},
          {"mail a@b.c about http://h", "mail a@b.c about http://h"},
          {"Error: contact support@example.com", "Error: contact support@example.com"},
          {"see http://host and x@y", "see http://host and x@y"},
          {"http://h, then x@y", "http://h, then x@y"},
          {"host localhost:8080/a@b", "host localhost:8080/a@b"},
          {"path /models/a b:generateContent?key=k", "path /models/a b:generateContent?key=k"},
          {":\"c\"//e:c\x04@/x", ":\"c\"//e:c\x04@/x"},
          {"a:b://e:c f@x", "a:b://e:c f@x"},
      },
      UrlsIn::Text);
}

// Prose around URLs reads byte for byte as it was: only a user-info in a
// URL's own word is masked.
TEST(UriUserInfoTest, ProseAroundUrlsStaysWhole) {
  expect_masked(
      {
          {"Quota exceeded at https://billing.example.com: contact finance@example.com today",
           "Quota exceeded at https://billing.example.com: contact finance@example.com today"},
          {"Error at 12:30@server", "Error at 12:30@server"},
          {"write to mailto:help@example.com or call", "write to mailto:help@example.com or call"},
          {"URI: sqlite:data@2024.db", "URI: sqlite:data@2024.db"},
          {"see https://docs.example.com/limits\nor mail ops@example.com",
           "see https://docs.example.com/limits\nor mail ops@example.com"},
          {"retry at http://h:8080, then ask admin@h", "retry at http://h:8080, then ask admin@h"},
          {"from //share/x to user@host", "from //share/x to user@host"},
          {"https://u:p@h/a and b@c.d", "https://****@h/a and b@c.d"},
          // A password that starts with '/', '?' or '#'.
          {"proxy https://bob:/S3cretpw@proxy.example.com:8080 denied",
           "proxy https://****@proxy.example.com:8080 denied"},
          {"via //bob:?S3cretpw@proxy.example.com, retry", "via //****@proxy.example.com, retry"},
          {"proxy (https://bob:#S3cretpw@proxy.example.com) denied",
           "proxy (https://****@proxy.example.com) denied"},
          // Any number of slashes after the scheme but none.
          {"proxy http:/u:p@127.0.0.1:9/r denied, ask ops@h",
           "proxy http:/****@127.0.0.1:9/r denied, ask ops@h"},
          {"url (http:///u:p@127.0.0.1:9/r), then x@y",
           "url (http:///****@127.0.0.1:9/r), then x@y"},
          {"url next=http:////alice:Sx9Secr?Tail7@127.0.0.1:9/v1 refused",
           "url next=http:////****@127.0.0.1:9/v1 refused"},
          {"open file:///srv/data@2024/k.db or C:/Users/x@y",
           "open file:///srv/data@2024/k.db or C:/Users/x@y"},
      },
      UrlsIn::Text);
}

// Any Unicode white space ends a word as a space does, and opens the next
// one.
TEST(UriUserInfoTest, WordsEndAtEveryKindOfWhiteSpace) {
  for (const std::string space : {" ", "\u00a0", "\u3000", "\u2003", "\u2028"}) {
    const auto with = [&](std::string text) {
      for (std::size_t at = text.find('_'); at != std::string::npos; at = text.find('_', at))
        text.replace(at, 1, space);
      return text;
    };
    std::vector<Case> cases;
    for (const char* prose : {
             "Quota exceeded at https://billing.example.com:_contact_finance@example.com_today",
             "see_http://host_and_x@y",
             "http://u:pw_and_mail_x@y.z",
             "retry_at_http://h:8080,_then_ask_admin@h",
             "from_//share/x_to_user@host",
         })
      cases.push_back({with(prose), with(prose)});
    cases.push_back({with("https://u:p@h/a_and_b@c.d"), with("https://****@h/a_and_b@c.d")});
    cases.push_back({with("url_//user:pw@h/v1_refused"), with("url_//****@h/v1_refused")});
    cases.push_back({with("at_the_end_http://u:p@h"), with("at_the_end_http://****@h")});
    expect_masked(cases, UrlsIn::Text);
  }
}

TEST(UriUserInfoTest, AWholeAddressCrossesWhiteSpaceAndReadsTheRestAsText) {
  expect_masked(
      {
          {"http://us er:pw@h/v1", "http://****@h/v1"},
          {"http://user:pw SECRET@127.0.0.1:9/v1", "http://****@127.0.0.1:9/v1"},
          {"http://user:pw/a?b#c d@e@127.0.0.1:9/v1?x=1", "http://****@127.0.0.1:9/v1?x=1"},
          {"us er:pw@h/v1", "us er:pw@h/v1"},
          {"http://h/v1?next=http://u:p@x", "http://h/v1?next=http://****@x"},
          {"http://h:9/models/a b:generateContent?key=k",
           "http://h:9/models/a b:generateContent?key=k"},
      },
      UrlsIn::Address);
  EXPECT_EQ(mask_url_user_info("http://us er:pw@h/v1", UrlsIn::Text), "http://us er:pw@h/v1");
}

// The user-info of an address runs to its last at-sign: a '/', '?' or '#'
// in a password cannot be told from a path, a query or a fragment.
TEST(UriUserInfoTest, AnAddressUserInfoRunsToItsLastAtSign) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://user:pw@h/v1", "user:pw"},
      {"http://us er:pw@h/v1", "us er:pw"},
      {"//u:p@h", "u:p"},
      {"http://u:p@h:/v1", "u:p"},
      {"http://user:pw/SECRET@h", "user:pw/SECRET"},
      {"http://user:pw?SECRET@h", "user:pw?SECRET"},
      {"http://user:pw#SECRET@h", "user:pw#SECRET"},
      {"http://user:123/x@h", "user:123/x"},
      {"http://u:p" + kFullwidthAt + "h/x" + kSmallAt + "y", "u:p" + kFullwidthAt + "h/x"},
      // An at-sign in the path or the query, after a host with or without
      // a port: more is taken for the user-info, not less.
      {"http://u:p@ss@h/v1@x", "u:p@ss@h/v1"},
      {"https://u:p@[::1]:8443?q=a@b", "u:p@[::1]:8443?q=a"},
      {"http://tokenHEAD:/tokenTAIL@host/v1", "tokenHEAD:/tokenTAIL"},
      {"http://127.0.0.1:/v1@x", "127.0.0.1:/v1"},
      {"http://h:?x@y", "h:?x"},
      {"http://h/v1?next=http://u:p@x", "h/v1?next=http://u:p"},
      // Past any number of slashes after the scheme, whether or not a
      // client's parser takes the address, and past leading slashes.
      {"http:/u:p@h", "u:p"},
      {"http:///u:p@h", "u:p"},
      {"http:////alice:PW@127.0.0.1:9/v1", "alice:PW"},
      {"http:/user:secretpw@127.0.0.1:99999/v1", "user:secretpw"},
      {"https:/us er:secretpw@127.0.0.1:1/v1", "us er:secretpw"},
      {"http:/user@127.0.0.1:1x/v1", "user"},
      {"http:/user:p@ss@bad<host>:1/v1", "user:p@ss"},
      {"///u:p@h/v1", "u:p"},
      {"http:/h:/v1@x", "h:/v1"},
      {"http:/alice:Sx9Secr/Tail7@127.0.0.1:/v1", "alice:Sx9Secr/Tail7"},
      {"http:////alice:Sx9Secr?Tail7@127.0.0.1:9/v1", "alice:Sx9Secr?Tail7"},
      {"http:/:Sx9Secr#Tail7@127.0.0.1:9/v1", ":Sx9Secr#Tail7"},
      // Without a scheme, or without a slash after it, no client takes the
      // address: its user-info starts at its first byte.
      {"http:user:PW@h/v1", "http:user:PW"},
      {"name:SECRET@127.0.0.1:9/v1", "name:SECRET"},
      {"name:PW://SECRET@127.0.0.1:9/v1", "name:PW://SECRET"},
      {"127.0.0.1:/v1@x", "127.0.0.1:/v1"},
      // None.
      {"http://@h", ""},
      {"http://h/v1", ""},
      {"/plain/path", ""},
  };
  for (const auto& [address, user_info] : cases)
    EXPECT_EQ(address_user_info(address), user_info) << address;
}

}  // namespace
}  // namespace qel
