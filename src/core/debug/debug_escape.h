#pragma once
// The text part of debug renderings: a string between double quotes with
// the characters that would not read well escaped.
//
//   "  -> \"      \  -> \\      tab, CR, LF -> \t \r \n      NUL -> \0
//   Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs (but the space) and Grapheme_Extend
//      -> \u{hex} (lower case, no leading zeros): 0x7F is \u{7f}
//   everything else, the apostrophe included, unchanged
//
// Unicode categories come from ICU. A byte sequence that is not UTF-8 is
// shown as U+FFFD per offending byte, so the output is always valid UTF-8.
#include <string>
#include <string_view>

namespace qel {

// Appends `text` between double quotes, escaped as above.
void append_debug_quoted(std::string& out, std::string_view text);

// The same as a fresh string.
std::string debug_quoted(std::string_view text);

}  // namespace qel
