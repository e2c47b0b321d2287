#pragma once
// Makes user-given text safe to echo in a one-line notice on standard error.
#include <string>
#include <string_view>

#include "core/text/uri_user_info.h"

namespace qel {

// Control characters escaped so the text stays on one line: "\n", "\r",
// "\t", other C0 characters and DEL as "\x{hh}", C1 characters (U+0080 to
// U+009F) as "\u{hh}". Everything else, invalid UTF-8 included, unchanged.
std::string escape_control_characters(std::string_view text);

// What a notice shows of a setting, a path or an error text: the user-info
// of its URLs masked (mask_url_user_info; one address, UrlsIn::Address,
// also has its secret query values masked: mask_address), then its control
// characters escaped.
std::string notice_safe(std::string_view text, UrlsIn where = UrlsIn::Text);

// What a notice shows of an error text that quotes `address`, which the
// notice shows as notice_safe(address, UrlsIn::Address): every place the
// text quotes it shows that too, and the rest of the text shows as
// notice_safe(text). Masking the whole text as free text would mask only
// the user-info of the address it quotes, not its secret query values.
std::string notice_safe_quoting(std::string_view text, std::string_view address);

}  // namespace qel
