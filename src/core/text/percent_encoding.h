#pragma once
// Percent-encoding of the parts of an address ("%2F" for '/').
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

// `text` with every "%" followed by two hex digits replaced by the byte they
// name; anything else, a "%" without two hex digits after it included, as
// it is.
std::string percent_decode(std::string_view text);

}  // namespace qel
