#include "core/text/unicode_text.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <string>
#include <string_view>
#include <vector>

namespace qel {
namespace {

// Switches ICU's default locale for one test and restores it afterwards.
class DefaultLocale {
 public:
  explicit DefaultLocale(const char* name) : saved_(uloc_getDefault()) {
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault(name, &status);
  }
  ~DefaultLocale() {
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault(saved_.c_str(), &status);
  }

 private:
  std::string saved_;
};

TEST(ToLowerTest, UsesRootRulesWhateverTheDefaultLocale) {
  const DefaultLocale turkish("tr");
  ASSERT_STREQ(uloc_getDefault(), "tr");
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"Hello WORLD 42!", "hello world 42!"},
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2"},                // ΣΑΣ -> σας
      {"I", "i"},                                                   // not dotless ı
      {"\u0130", "i\u0307"},                                        // İ -> i + dot above
      {"A\u03A3", "a\u03C2"},                                       // sigma after an ASCII letter
      {"A \u03A3", "a \u03C3"},                                     // a lone sigma
      {"AB\u03A3 C\u03A3D", "ab\u03C2 c\u03C3d"},                   // final, then medial
      {"Stra\u00DFe \u00C9T\u00C9", "stra\u00DFe \u00E9t\u00E9"},   // ß stays
      {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},                           // ill-formed bytes kept
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

// Both sigmas are one letter in the key, wherever the word is cut; every
// other character maps as to_lower maps it.
TEST(ComparisonKeyTest, SigmaIsOneLetterAndTheRestIsLowerCase) {
  const DefaultLocale turkish("tr");
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"Hello WORLD 42!", "hello world 42!"},
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C3"},                // ΣΑΣ
      {"\u0391\u03A3", "\u03B1\u03C3"},                            // ΑΣ, cut inside ΑΣΘΕΝΗΣ
      {"\u03B1\u03C2", "\u03B1\u03C3"},                            // ας written small
      {"\u03C3\u03C2\u03A3\u03C3", "\u03C3\u03C3\u03C3\u03C3"},    // σςΣσ
      {"AB\u03A3 C\u03A3D", "ab\u03C3 c\u03C3d"},                  // final, then medial
      {"\u03A3", "\u03C3"},                                        // a lone sigma
      {"\u0130", "i\u0307"},                                       // İ as to_lower has it
      {"I", "i"},                                                  // not dotless ı
      {"Stra\u00DFe \uFB01", "stra\u00DFe \uFB01"},                // ß and the ﬁ ligature stay
      {"\u03A3\u0301\u03A3", "\u03C3\u0301\u03C3"},                // a combining mark between
      {"\u03F9\u03F2", "\u03F2\u03F2"},                            // lunate sigma is another letter
      {"\u03C2\xCF", "\u03C3\xCF"},                                // a lead byte at the end
      {"\xCF\xCF\x82", "\xCF\u03C3"},                              // after a stray lead byte
      {"\xE2\xCF\x82\xFF", "\xE2\u03C3\xFF"},                      // after a cut sequence
  };
  for (const Case& c : cases) {
    EXPECT_EQ(comparison_key(c.in), c.out) << c.in;
    EXPECT_EQ(comparison_key(c.in).size(), to_lower(c.in).size()) << c.in;
  }
  std::string small = "\u03C0\u03C5\u03C1\u03B5\u03C4\u03BF\u03C2";  // πυρετος
  unify_sigma(small);
  EXPECT_EQ(small, "\u03C0\u03C5\u03C1\u03B5\u03C4\u03BF\u03C3");
}

// The ASCII lowering works eight bytes at a time: every ASCII byte, at
// every position of a word and of the tail, maps to itself but "A" to "Z".
TEST(AsciiLowerTest, MapsOnlyCapitalLetters) {
  std::string all;
  for (int b = 0; b < 0x80; ++b) all.push_back(static_cast<char>(b));
  for (std::size_t shift = 0; shift < 8; ++shift) {
    const std::string text = all.substr(shift) + all.substr(0, shift);
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8},
                               std::size_t{9}, std::size_t{17}, text.size()}) {
      const std::string_view part = std::string_view(text).substr(0, length);
      std::string out = "ZZ";
      append_ascii_lower(out, part);
      std::string expected = "ZZ";
      for (const char c : part) expected.push_back(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      EXPECT_EQ(out, expected) << shift << " " << length;
      EXPECT_EQ(to_lower(part), expected.substr(2));
    }
  }
}

TEST(AsciiLowerTest, IsAsciiFindsAHighByteAnywhere) {
  EXPECT_TRUE(is_ascii(""));
  for (std::size_t length = 1; length <= 20; ++length) {
    const std::string ascii(length, '\x7F');
    EXPECT_TRUE(is_ascii(ascii)) << length;
    for (std::size_t at = 0; at < length; ++at) {
      std::string text = ascii;
      text[at] = '\x80';
      EXPECT_FALSE(is_ascii(text)) << length << " " << at;
    }
  }
}

TEST(ToUpperTest, UsesRootRulesWhateverTheDefaultLocale) {
  const DefaultLocale turkish("tr");
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"hipaa soc2", "HIPAA SOC2"},
      {"i", "I"},                                  // not dotted İ
      {"stra\u00DFe", "STRASSE"},                  // ß grows to SS
      {"\u00E9t\u00E9", "\u00C9T\u00C9"},
      {"\u0390", "\u0399\u0308\u0301"},            // one character to three
      {"a\xFF" "b\xC3", "A\xFF" "B\xC3"},          // ill-formed bytes kept
  };
  for (const Case& c : cases) EXPECT_EQ(to_upper(c.in), c.out) << c.in;
}

TEST(CharacterClassTest, FollowsUnicodeProperties) {
  struct Case {
    char32_t c;
    bool white, alnum, upper;
  };
  const Case cases[] = {
      {U'a', false, true, false},
      {U'Q', false, true, true},
      {U'7', false, true, false},
      {U' ', true, false, false},
      {U'\t', true, false, false},
      {U'_', false, false, false},
      {0x00A0, true, false, false},   // no-break space
      {0x3000, true, false, false},   // ideographic space
      {0x200B, false, false, false},  // zero width space is no White_Space
      {0x216B, false, true, true},    // Ⅻ: letter number, Uppercase
      {0x0663, false, true, false},   // Arabic-Indic three (Nd)
      {0x00BD, false, true, false},   // ½ (No)
      {0x00C9, false, true, true},    // É
      {0x0903, false, true, false},   // Devanagari visarga: Alphabetic mark
      {0xFFFD, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_white_space(c.c), c.white) << std::hex << static_cast<uint32_t>(c.c);
    EXPECT_EQ(is_alphanumeric(c.c), c.alnum) << std::hex << static_cast<uint32_t>(c.c);
    EXPECT_EQ(is_upper_case(c.c), c.upper) << std::hex << static_cast<uint32_t>(c.c);
  }
}

TEST(NextCodePointTest, DecodesAndReplacesIllFormedSequences) {
  struct Case {
    std::string_view in;
    std::vector<char32_t> code_points;
    std::vector<std::size_t> ends;
  };
  const Case cases[] = {
      {"a\u00E9\u20AC\U0001F600", {U'a', 0xE9, 0x20AC, 0x1F600}, {1, 3, 6, 10}},
      {"\xE2\x82" "a", {0xFFFD, U'a'}, {2, 3}},             // truncated sequence
      {"\xC0\xAF", {0xFFFD, 0xFFFD}, {1, 2}},                // overlong
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}, {1, 2, 3}}, // surrogate
      {"\x80\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, {1, 2, 3, 4, 5}},
      {"\xF0\x9F\x98", {0xFFFD}, {3}},                       // cut at the end
  };
  for (const Case& c : cases) {
    std::vector<char32_t> got;
    std::vector<std::size_t> ends;
    for (std::size_t pos = 0; pos < c.in.size();) {
      got.push_back(next_code_point(c.in, pos));
      ends.push_back(pos);
    }
    EXPECT_EQ(got, c.code_points) << c.in;
    EXPECT_EQ(ends, c.ends) << c.in;
  }
}

TEST(WhiteSpaceTest, TrimsAndSplitsAtUnicodeWhiteSpace) {
  struct Case {
    std::string_view in, trimmed;
    std::vector<std::string_view> words;
  };
  const Case cases[] = {
      {"", "", {}},
      {" \t\n ", "", {}},
      {"one", "one", {"one"}},
      {"  a  b ", "a  b", {"a", "b"}},
      {"x\u00A0y", "x\u00A0y", {"x", "y"}},
      {"\u3000\u2003mid\u2028", "mid", {"mid"}},
      {"\u0939\u093F\u0928\u094D\u0926\u0940", "\u0939\u093F\u0928\u094D\u0926\u0940",
       {"\u0939\u093F\u0928\u094D\u0926\u0940"}},  // ends in a combining vowel sign
      {"a\u200Bb c", "a\u200Bb c", {"a\u200Bb", "c"}},
      {" \xFF \xE2\x82 ", "\xFF \xE2\x82", {"\xFF", "\xE2\x82"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.trimmed) << c.in;
    EXPECT_EQ(split_white_space(c.in), c.words) << c.in;
  }
}

// Blank: nothing but white space and default-ignorable code points.
TEST(WhiteSpaceTest, BlankIsWhiteSpaceAndInvisibleFormatCharactersAlone) {
  struct Case {
    std::string_view text;
    bool blank;
  };
  const Case cases[] = {
      {"", true},
      {" \t\n\r\v\f", true},
      {"\u00A0", true},             // no-break space (White_Space)
      {"\u3000\u2028\u0085", true},
      {"\u200B", true},             // zero width space
      {"\uFEFF", true},             // byte order mark
      {"\u2060", true},             // word joiner
      {"\u00AD", true},             // soft hyphen
      {"\u034F", true},             // combining grapheme joiner
      {"\uFE0F", true},             // variation selector 16
      {"\U000E0100", true},         // variation selector 17
      {"\u200C\u200D\u180E", true},  // joiners, Mongolian vowel separator
      {" \u200B\u00A0\uFEFF ", true},
      {"a", false},
      {"\u00A0x", false},
      {"x\u200B", false},
      {"a\u200Bb", false},
      {"  pain  ", false},
      {"\"", false},
      {".", false},
      {"\u0301", false},            // a combining accent shows
      {"\u2800", false},            // Braille blank is a letter of its script
      {"\xFF", false},              // ill-formed: U+FFFD
      {" \xE2\x80", false},         // U+200B cut short
  };
  for (const Case& c : cases) EXPECT_EQ(is_blank(c.text), c.blank) << c.text;
}

// A white space character found at a byte and just before one, of every
// length, and the bytes that look like one but are none.
TEST(WhiteSpaceTest, FindsOneWhiteSpaceCharacterAtAPosition) {
  struct Case {
    std::string_view text;
    std::size_t at;
    std::size_t size_at;  // white_space_size_at(text, at)
    bool ends_at;         // white_space_ends_at(text, at)
  };
  const Case cases[] = {
      {"a b", 1, 1, false},
      {"a b", 2, 0, true},
      {"a\tb", 2, 0, true},
      {"a\u00A0b", 1, 2, false},
      {"a\u00A0b", 3, 0, true},
      {"a\u00A0b", 2, 0, false},  // inside the character
      {"\u3000b", 0, 3, false},
      {"\u3000b", 3, 0, true},
      {"\u0085", 2, 0, true},
      {"x\u2028", 4, 0, true},
      {"\u200B", 0, 0, false},  // a zero width space is no White_Space
      {"\u00A1 ", 2, 1, false},
      {"\xC2", 0, 0, false},  // cut short
      {"\xA0 ", 0, 0, false},  // a continuation byte alone
      {"\xE3\x80", 2, 0, false},
      {"", 0, 0, false},
  };
  for (const Case& c : cases) {
    if (c.at < c.text.size()) {
      EXPECT_EQ(white_space_size_at(c.text, c.at), c.size_at) << c.text << " at " << c.at;
    }
    EXPECT_EQ(white_space_ends_at(c.text, c.at), c.ends_at) << c.text << " at " << c.at;
  }
}

TEST(CutToBytesTest, NeverSplitsACharacter) {
  const std::string euro = "\u20AC";  // 3 bytes
  const std::string face = "\U0001F600";  // 4 bytes
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a" + euro, 3, "a"},
      {"a" + euro, 4, "a" + euro},
      {face + "b", 3, ""},
      {face + "b", 4, face},
      {"a\x80\x80\x80\x80", 3, "a\x80\x80"},   // stray trail bytes are characters
      {"\xF0\x9F\x98" "abc", 2, ""},           // truncated sequence is one character
      {"\xF0\x9F\x98" "abc", 3, "\xF0\x9F\x98"},
      {"\xE2\x82\xE2\x82\xAC", 3, "\xE2\x82"},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_to_bytes(c.in, c.max), c.out) << c.in << " " << c.max;

  // The tail cut keeps the longest whole-character suffix.
  const Case tails[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "bc"},
      {"abc", 0, ""},
      {euro + "a", 3, "a"},
      {euro + "a", 4, euro + "a"},
      {"b" + face, 3, ""},
      {"b" + face, 4, face},
      {"a\x80\x80\x80\x80", 3, "\x80\x80\x80"},  // stray trail bytes are characters
      {"ab\xF0\x9F\x98", 2, ""},                   // truncated sequence is one character
      {"ab\xF0\x9F\x98", 3, "\xF0\x9F\x98"},
  };
  for (const Case& c : tails)
    EXPECT_EQ(cut_tail_to_bytes(c.in, c.max), c.out) << c.in << " " << c.max;
}

TEST(ContainsBytesTest, MatchesByteForByte) {
  struct Case {
    std::string_view haystack, needle;
    bool found;
  };
  const Case cases[] = {
      {"", "", true},
      {"abc", "", true},
      {"", "a", false},
      {std::string_view(), "a", false},  // no bytes at all behind an empty view
      {std::string_view(), std::string_view(), true},
      {"project-alpha", "alpha", true},
      {"project-alpha", "ALPHA", false},
      {"ab", "abc", false},
      {std::string_view("a\0b", 3), std::string_view("\0b", 2), true},
      {"\u00E9", "\xA9", true},  // bytes, not characters
  };
  for (const Case& c : cases) EXPECT_EQ(contains_bytes(c.haystack, c.needle), c.found) << c.haystack;
}

TEST(WellFormedUtf8Test, AcceptsOnlyShortestValidEncodings) {
  struct Case {
    std::string_view in;
    bool ok;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\u00E9\u20AC\U0010FFFF\uFFFE", true},
      {std::string_view("\0", 1), true},
      {"\xC3\x28", false},
      {"\xC0\x80", false},          // overlong NUL
      {"\xE0\x9F\xBF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xE2\x82", false},          // truncated
      {"\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_well_formed_utf8(c.in), c.ok) << c.in;
}

}  // namespace
}  // namespace qel
