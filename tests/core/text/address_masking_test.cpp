#include "core/text/address_masking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

// A whole address: its user-info and secret query values masked, and the
// result masked again reads the same.
TEST(AddressMaskingTest, AnAddressIsMaskedOnceForAll) {
  struct Case {
    std::string address, shown;
  };
  const std::vector<Case> cases = {
      {"http://u:p@h/v1?a=1&Token=t-1#f", "http://****@h/v1?a=1&Token=****#f"},
      {"http://user:key=x?key=SECRET@host", "http://****@host"},
      {"sqlite:data@2024.db", "sqlite:data@2024.db"},
      // A query value runs across white space in an address; the word it
      // ended then runs on to an at-sign.
      {"see //u:0*?key=k x&a@h", "see //****@h"},
      {"see\u00a0//u:0*?key=k\u2028x&a@h", "see\u00a0//****@h"},
      {"see //u:0*?key=k&x y@h", "see //u:0*?key=****&x y@h"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mask_address(c.address), c.shown) << c.address;
    EXPECT_EQ(mask_address(c.shown), c.shown) << c.address;
  }
}

// One rule for both readings: a parameter is secret when its name ends, in
// any case, in key, token, secret, password, sig or signature.
TEST(AddressMaskingTest, SecretParameterNames) {
  struct Case {
    const char* name;
    bool secret;
  };
  for (const Case& c : {
           // Masked before, and still.
           Case{"key", true}, Case{"api_key", true}, Case{"APIKEY", true},
           Case{"access_token", true}, Case{"Token", true}, Case{"password", true},
           Case{"secret", true}, Case{"sig", true}, Case{"Signature", true},
           // By their endings.
           Case{"X-Api-Key", true}, Case{"x-goog-api-key", true}, Case{"client_secret", true},
           Case{"AccessToken", true}, Case{"X-Amz-Signature", true}, Case{"X-Goog-Sig", true},
           Case{"db_password", true}, Case{"SAS-Token", true},
           // Not secret.
           Case{"a", false}, Case{"model", false}, Case{"X-Amz-Credential", false},
           Case{"keys", false}, Case{"tokens", false}, Case{"signed", false},
           Case{"sigma", false}, Case{"key_id", false}, Case{"", false},
       }) {
    for (const UrlsIn where : {UrlsIn::Address, UrlsIn::Text}) {
      const std::string text = std::string("see http://h/v1?a=1&") + c.name + "=v4lue&b=2";
      const std::string masked = std::string("see http://h/v1?a=1&") + c.name + "=****&b=2";
      EXPECT_EQ(mask_query_values(text, where), c.secret ? masked : text) << c.name;
    }
    const std::string address = std::string("http://h/v1?") + c.name + "=v4lue";
    EXPECT_EQ(secret_query_values(address).size(), c.secret ? 1u : 0u) << c.name;
  }
}

}  // namespace
}  // namespace qel
