#pragma once
// Masking the user-info of URLs ("scheme://user:password@host/..."), the part
// that may carry a password, in every text shown to users: error texts of the
// LLM transport and of LLM calls, and configuration notices.
#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

// What a masked secret reads as.
inline constexpr std::string_view kRedacted = "****";

enum class UrlsIn : std::uint8_t {
  // A free text (an error message, a notice): every URL in it, found by its
  // "://", or by a scheme and ":/" ("http:/u:p@h") or a "//" that opens a
  // word, its user-info starting past every slash there. A word without
  // any (an e-mail address, "mailto:a@b", "sqlite:data@2024.db",
  // "12:30@server") is no URL.
  Text,
  // One address as a whole ("http://user:pw@host/v1", "//user:pw@host"):
  // its user-info starts after a leading "scheme://" or "//" and every
  // further slash, and white space inside it ends nothing; an address with
  // neither has no user-info there ("sqlite:data@2024.db" is a path). The
  // rest of the address is then read as a free text.
  Address,
};

// `text` with the user-info of every URL in it replaced by kRedacted
// ("http://user:pw@host/v1" reads "http://****@host/v1"); an empty
// user-info ("http://@host") stays as it is.
//
// The rule, which masks more than the user-info rather than leave any of it:
// where the user-info may start, a host may stand instead: a host name
// (letters, digits, "-._~", '%', non-ASCII bytes) or a bracketed IPv6
// literal, then optionally ':' and a port of up to 5 digits up to 65535 (in
// a whole address an empty port is the scheme's own; in a free text it is
// none, so "https://bob:/pw@host" masks "bob:/pw"), and then '/', '?', '#'
// or the end (of the text; in a free text, of the word).
// When one stands there, there is no user-info ("http://host/a@b",
// "http://user:123/x@host", and in a whole address "http://host:/x@y", read
// as their parser reads them). Otherwise the
// user-info runs to the first at-sign ('@', or the fullwidth and small forms
// U+FF20 and U+FE6B that address parsers fold into '@') that a host follows,
// across '/', '?', '#', '%' and earlier at-signs; with none, to the last
// at-sign passed. After an at-sign a host may also end at white space, a
// control character or one of ")]>\"'`," in a free text. In a free text
// the user-info never leaves the word it starts in (words are split at
// white space, any Unicode White_Space such as U+00A0 and U+3000, and at
// control characters): nothing outside that word changes.
// So "http://user:pw/SECRET@host" masks "user:pw/SECRET" (the port "pw" is
// no port), "upstream https://a,b:SECRET@proxy failed" masks "a,b:SECRET",
// and "at https://billing.example.com: contact finance@example.com" stays.
//
// Masking twice changes nothing more than masking once.
std::string mask_url_user_info(std::string_view text, UrlsIn where = UrlsIn::Text);

// The user-info that a client given `address` may read from it, whether
// or not its parser takes the address: from past "scheme:" and any number
// of slashes, or past leading slashes alone, to the last at-sign ('@',
// U+FF20 or U+FE6B) in the address. A '/', '?' or '#' in a password
// cannot be told from the start of a path, a query or a fragment, so the
// user-info may well run across them, and across a host with an at-sign
// after it: "http:/user:pw/x@host:/v1" gives "user:pw/x", and
// "http://host/v1/@me" gives "host/v1/". An address with neither a scheme
// nor leading slashes, or with no slash after its scheme, is one no client
// takes; its user-info starts at its first byte ("user:pw@host/v1" gives
// "user:pw", "http:user:pw@h" gives "http:user:pw"). Empty when there is
// none.
std::string_view address_user_info(std::string_view address);

}  // namespace qel
