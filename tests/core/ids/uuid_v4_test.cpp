/*
 * Checks the text form of version 4 UUIDs, first from fixed bytes, where the whole result is
 * known, then from freshly drawn ids, where only the form and the absence of repeats can be
 * tested.
 */
#include "core/ids/uuid_v4.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <regex>
#include <set>
#include <string>

namespace qel {
namespace {

TEST(UuidV4, TextFormSetsVersionAndVariantBits) {
  struct Case {
    std::uint8_t fill;
    const char* text;
  };
  // Byte 6 keeps its low four bits under a 4, and byte 8 its low six bits under binary 10: 0xFF
  // becomes 4f and bf, 0x00 becomes 40 and 80.
  for (const Case& c : {Case{0x00, "00000000-0000-4000-8000-000000000000"},
                        Case{0xFF, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
                        Case{0xA5, "a5a5a5a5-a5a5-45a5-a5a5-a5a5a5a5a5a5"}}) {
    std::array<std::uint8_t, 16> bytes{};
    bytes.fill(c.fill);
    EXPECT_EQ(uuid_v4_text(bytes), c.text) << int(c.fill);
  }
  // Distinct bytes reveal a wrong order, which the uniform fills cannot.
  std::array<std::uint8_t, 16> counting{};
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(uuid_v4_text(counting), "00010203-0405-4607-8809-0a0b0c0d0e0f");
}

TEST(UuidV4, FreshIdsAreWellFormedAndDistinct) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace qel
