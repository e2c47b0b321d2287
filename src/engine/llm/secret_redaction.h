#pragma once
// Keeps credentials out of texts that reach users (error messages, notices).
#include <string>
#include <string_view>

#include "core/text/uri_user_info.h"

namespace qel {

// `text` with the API key masked whole, whatever it holds, and the user-info
// of every URL masked:
// - every verbatim occurrence of `api_key`, and of the key as an address
//   shows it (percent_encode_control_bytes), becomes "****" when the key is
//   at least 8 bytes long (shorter keys are too likely to match ordinary
//   words);
// - the user-info of every URL becomes "****" (mask_url_user_info:
//   "http://user:pw@host/..." becomes "http://****@host/...");
// - every "key=" query value (after "?" or "&") becomes "****": up to the
//   next "&", "#", white space, quote, "<", ">" or ")", and at least past
//   the key (in either form) when the value begins with it, so a key of any
//   length holding those characters leaves no tail.
std::string redact_secrets(std::string_view text, std::string_view api_key);

// True for the bytes that a C string or a header line cannot carry
// faithfully: 0x00-0x1F except tab, and 0x7F.
bool has_control_byte(std::string_view text);

// `text` with each of those bytes percent-encoded ("%0A"), as error texts
// show an address.
std::string percent_encode_control_bytes(std::string_view text);

}  // namespace qel
