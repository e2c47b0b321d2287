#include "core/text/uri_user_info.h"

#include <gtest/gtest.h>

#include <string>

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
      {"http://user:pw SECRET@127.0.0.1:9/v1", "http://****@127.0.0.1:9/v1"},
      {"http://user:pw/a?b#c d@e@127.0.0.1:9/v1?x=1", "http://****@127.0.0.1:9/v1?x=1"},
      {"http://user:SECRET" + kFullwidthAt + "127.0.0.1:9/v1",
       "http://****" + kFullwidthAt + "127.0.0.1:9/v1"},
      {"http://user:SECRET" + kSmallAt + "127.0.0.1:9/v1",
       "http://****" + kSmallAt + "127.0.0.1:9/v1"},
      {"http://user:@host/v1", "http://****@host/v1"},
      {"http://user@host/v1", "http://****@host/v1"},
      {"http://:pw@host", "http://****@host"},
      {"http://user:9@host", "http://****@host"},
      {"http://user:/SECRET@host", "http://****@host"},
      {"http://user:99999/SECRET@host", "http://****@host"},
      {"https://u:p@[::1]:8443/v1", "https://****@[::1]:8443/v1"},
      {"HTTP://u:p@h", "HTTP://****@h"},
      {"postgres://u:p@ss@h:5432/db", "postgres://****@h:5432/db"},
      // An address without a scheme, or with a scheme-relative "//".
      {"user:pw@127.0.0.1:9/v1", "****@127.0.0.1:9/v1"},
      {"user:pw/SECRET@127.0.0.1:9/v1", "****@127.0.0.1:9/v1"},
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
      {"", ""},
  };
  expect_masked(cases, UrlsIn::Text);
  expect_masked(cases, UrlsIn::Address);
}

TEST(UriUserInfoTest, EveryUrlOfAFreeTextIsMasked) {
  expect_masked(
      {
          {"proxy https://a:b@p:8080 and ftp://c@d/x?q#f failed",
           "proxy https://****@p:8080 and ftp://****@d/x?q#f failed"},
          {"at the end http://u:p@h", "at the end http://****@h"},
          {"(http://u:p)w@h/x)", "(http://****@h/x)"},
          {"url (user:pw@127.0.0.1:9/v1): refused", "url (****@127.0.0.1:9/v1): refused"},
          {"url '//user:pw@h/v1' refused", "url '//****@h/v1' refused"},
          {"next=http://u:p@h", "next=http://****@h"},
          {"see http://h/p?next=http://u:p@x/", "see http://h/p?next=http://****@x/"},
          // Past a URL whose host does not read as one, the user-info runs
          // on to the next at-sign, white space included.
          {"http://u:pw and mail x@y.z", "http://****@y.z"},
          // An address without a scheme ends at white space; a bare name
          // with an at-sign is an e-mail address, not a password.
          {"a:b@c and http://h", "****@c and http://h"},
          {"mail a@b.c about http://h", "mail a@b.c about http://h"},
          {"Error: contact support@example.com", "Error: contact support@example.com"},
          {"see http://host and x@y", "see http://host and x@y"},
          {"http://h, then x@y", "http://h, then x@y"},
          {"host localhost:8080/a@b", "host localhost:8080/a@b"},
          {"path /models/a b:generateContent?key=k", "path /models/a b:generateContent?key=k"},
          // A word that fails to be an address for want of its at-sign
          // before white space stays so once a later URL is masked.
          {":\"c\"//e:c\x04@/x", ":\"c\"//****@/x"},
          {"a:b://e:c f@x", "a:b://****@x"},
      },
      UrlsIn::Text);
}

TEST(UriUserInfoTest, AWholeAddressCrossesWhiteSpaceAndReadsTheRestAsText) {
  expect_masked(
      {
          {"http://us er:pw@h/v1", "http://****@h/v1"},
          {"us er:pw@h/v1", "****@h/v1"},
          {"http://h/v1?next=http://u:p@x", "http://h/v1?next=http://****@x"},
          {"http://h:9/models/a b:generateContent?key=k",
           "http://h:9/models/a b:generateContent?key=k"},
      },
      UrlsIn::Address);
  EXPECT_EQ(mask_url_user_info("http://us er:pw@h/v1", UrlsIn::Text), "http://us ****@h/v1");
}

}  // namespace
}  // namespace qel
