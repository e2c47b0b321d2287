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
  // "://", by a "//" that opens a word, or, for an address without a scheme,
  // by a word that opens "name:" (not "name://").
  Text,
  // One address as a whole ("http://user:pw@host/v1", "//user:pw@host",
  // "user:pw@host:9/v1"): its user-info starts after a leading "scheme://" or
  // "//", otherwise at the first byte, and white space inside it ends
  // nothing. The rest of the address is then read as a free text.
  Address,
};

// `text` with the user-info of every URL in it replaced by kRedacted
// ("http://user:pw@host/v1" reads "http://****@host/v1"); an empty
// user-info ("http://@host") stays as it is.
//
// The rule, which masks more than the user-info rather than leave any of it:
// from where the user-info may start, the host is the first place that reads
// as a host, and the user-info is everything before it, up to the last
// at-sign ('@', or the fullwidth and small forms U+FF20 and U+FE6B that
// address parsers fold into '@') in front of it.
// A place reads as a host when it holds a host name (letters, digits, "-._~",
// '%', non-ASCII bytes) or a bracketed IPv6 literal, then optionally ':' and
// a port of 1 to 5 digits up to 65535, and then ends the authority: the end
// of the text, '/', '?' or '#' (in a free text also white space, a control
// character or one of ")]>\"'`,"). Where it does not, the user-info goes on
// to the next at-sign, across '/', '?', '#', '%', white space and earlier
// at-signs (but an address without a scheme in a free text ends at white
// space or "//"); with no further at-sign it ends at the last one passed.
// So "http://user:pw/SECRET@host" masks "user:pw/SECRET" (the port "pw" is
// no port), while "http://host/a@b?c=d@e" and "http://host:8080/@me" keep
// their path and query. The one reading this rule cannot tell from a path is
// a password that begins with digits followed by '/', '?' or '#'
// ("http://user:123/x@host" reads as host "user", port 123): it is shown as
// the address's parser would read it.
//
// Masking twice changes nothing more than masking once.
std::string mask_url_user_info(std::string_view text, UrlsIn where = UrlsIn::Text);

}  // namespace qel
