#include "core/text/byte_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace qel {
namespace {

constexpr std::size_t npos = std::string_view::npos;

TEST(FindBytesTest, Cases) {
  const std::string long_a(9000, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::string needle;
    std::size_t expected;
  };
  const Case cases[] = {
      {"empty needle", "abc", "", 0},
      {"empty needle, empty text", "", "", 0},
      {"needle longer than text", "ab", "abc", npos},
      {"one byte", "xxyx", "y", 2},
      {"one byte missing", "xxxx", "y", npos},
      {"whole text", "needle", "needle", 0},
      {"first of two", "needle-needle", "needle", 0},
      {"ends and middle match, not all", "nxxxxe-needle", "needle", 7},
      {"across the first block", "0123456789abcdneedle----", "needle", 14},
      {"at the very end", std::string(40, '-') + "needle", "needle", 40},
      {"a byte short at the end", std::string(40, '-') + "needl", "needle", npos},
      {"zero bytes inside", std::string("ab\0cd\0ef", 8), std::string("d\0e", 3), 4},
      {"high bytes", "\xc3\x9f\xc3\xa4x\xc3\xa4", "\xc3\xa4x", 2},
      // First and last bytes match everywhere: the search leaves the filter.
      {"few distinct bytes", long_a + "abbba" + "aaaa", "abbba", 9000},
      {"few distinct bytes, absent", long_a, "abbba", npos},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_bytes(c.text, c.needle), c.expected) << c.name;
  }
}

// Texts and needles over two or three letters put matches and near misses
// at every offset of a block, and long texts reach the memmem fallback.
TEST(FindBytesTest, AgreesWithStringFindOnRandomText) {
  std::mt19937 rng(21);
  const auto random_text = [&](std::size_t size, char letters) {
    std::string text(size, 'a');
    for (char& c : text) c = static_cast<char>('a' + rng() % static_cast<unsigned>(letters));
    return text;
  };
  for (int round = 0; round < 3000; ++round) {
    const char letters = static_cast<char>(2 + round % 2);
    const std::size_t size = round % 100 == 0 ? 20000 : rng() % 80;
    const std::string text = random_text(size, letters);
    const std::string needle = random_text(1 + rng() % 8, letters);
    const std::string_view view(text);
    EXPECT_EQ(find_bytes(view, needle), view.find(needle))
        << "text " << text << " needle " << needle;
    // A suffix shifts where the blocks fall.
    const std::string_view tail = view.substr(std::min<std::size_t>(view.size(), 3));
    EXPECT_EQ(find_bytes(tail, needle), tail.find(needle)) << "needle " << needle;
  }
}

}  // namespace
}  // namespace qel
