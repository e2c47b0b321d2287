#pragma once
// Percent-encoding of the parts of an address ("%2F" for '/').
#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

// `text` with every byte but the unreserved ones (letters, digits, "-._~")
// percent-encoded with upper-case hex digits, so that it travels whole as a
// query value or a path segment whatever it holds ('&', '#', '/', spaces,
// non-ASCII bytes).
std::string percent_encode(std::string_view text);

// `text` with each byte for which `encode(byte)` holds written as "%XX"
// (upper-case hex digits), every other byte as it is.
std::string percent_encode_where(std::string_view text, bool (*encode)(unsigned char));

// How a decoder reads '+': as itself, or as a space, as a form-encoded
// query value spells one.
enum class PlusSign : std::uint8_t { Kept, Space };

// `text` with every "%" followed by two hex digits replaced by the byte they
// name (and '+' by a space when `plus` says so); anything else, a "%"
// without two hex digits after it included, as it is.
std::string percent_decode(std::string_view text, PlusSign plus = PlusSign::Kept);

enum class HexCase : std::uint8_t { Upper, Lower };

// `text` with the hex digits of every escape ('%' and two hex digits)
// written in `letter_case` ("%2f" and "%2F" are the same byte); every other
// byte as it is.
std::string with_escapes_in_case(std::string_view text, HexCase letter_case);

// `text` as a form-encoded query value may spell it: every "%20" written as
// "+".
std::string with_plus_for_space(std::string_view text);

}  // namespace qel
