#include "core/hashing/seeded_text_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

// The reference vectors of SipHash-2-4: key 00 01 .. 0f, message 00 01 ..
// of the given length, output read as a little-endian integer.
TEST(SipHash24, ReferenceVectors) {
  const std::uint64_t k0 = 0x0706050403020100ULL;
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  struct Case {
    std::size_t length;
    std::uint64_t hash;
  };
  for (const Case& c : {Case{0, 0x726fdb47dd0e0e31ULL}, Case{15, 0xa129ca6149be45e5ULL}}) {
    std::string message;
    for (std::size_t i = 0; i < c.length; ++i) message.push_back(static_cast<char>(i));
    EXPECT_EQ(siphash24(k0, k1, message), c.hash) << c.length;
  }
}

TEST(SeededTextHash, EachHasherDrawsItsOwnKey) {
  const SeededTextHash a;
  const SeededTextHash b;
  EXPECT_EQ(a("pid:000001"), a(std::string("pid:000001")));
  // Equal hashes under two fresh keys for two texts would be a 2^-64 event.
  EXPECT_FALSE(a("pid:000001") == b("pid:000001") && a("x") == b("x"));
  EXPECT_EQ(SeededTextHash(1, 2)("abc"), siphash24(1, 2, "abc"));
}

}  // namespace
}  // namespace qel
