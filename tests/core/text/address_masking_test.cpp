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

}  // namespace
}  // namespace qel
