#include "core/debug/debug_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

TEST(DebugQuoted, EscapesByCharacterClass) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"it's", R"("it's")"},  // the apostrophe stays
      {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"\x7f", R"("\u{7f}")"},
      {"e\xcc\x81", R"("e\u{301}")"},            // U+0301 combining acute: Grapheme_Extend
      {"\xc3\xa9", "\"\xc3\xa9\""},              // U+00E9 precomposed: unchanged
      {"a\xc2\xa0" "b", R"("a\u{a0}b")"},        // U+00A0 no-break space: Zs
      {"\xe2\x80\xa8", R"("\u{2028}")"},         // U+2028 line separator: Zl
      {"\xe2\x80\xa9", R"("\u{2029}")"},         // U+2029 paragraph separator: Zp
      {"\xe2\x80\x8b", R"("\u{200b}")"},         // U+200B zero width space: Cf
      {"\xee\x80\x80", R"("\u{e000}")"},         // U+E000 private use: Co
      {"\xe2\x80\x83", R"("\u{2003}")"},         // U+2003 em space: Zs
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji: unchanged
      {"\xe4\xb8\xad", "\"\xe4\xb8\xad\""},      // CJK: unchanged
      // Bytes that are not UTF-8 show as U+FFFD, one per offending byte.
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // encoded surrogate
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong '/'
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.shown) << c.text;
}

TEST(DebugQuoted, AppendsToExistingText) {
  std::string out = "Error(";
  append_debug_quoted(out, "not \"found\"\n");
  out += ")";
  EXPECT_EQ(out, R"(Error("not \"found\"\n"))");
}

}  // namespace
}  // namespace qel
