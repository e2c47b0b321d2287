#pragma once
// Makes user-given text safe to echo in a one-line notice on standard error.
#include <string>
#include <string_view>

namespace qel {

// A URI's user-info password masked: "scheme://user:secret@host/..." becomes
// "scheme://user:****@host/..."; everything else unchanged.
std::string mask_uri_password(std::string_view text);

// Control characters escaped so the text stays on one line: "\n", "\r",
// "\t", other C0 characters and DEL as "\x{hh}", C1 characters (U+0080 to
// U+009F) as "\u{hh}". Everything else, invalid UTF-8 included, unchanged.
std::string escape_control_characters(std::string_view text);

// Both: what a notice shows of a setting, a path or an error text.
std::string notice_safe(std::string_view text);

}  // namespace qel
