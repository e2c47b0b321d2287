#pragma once
// The bytes that a C string or a header line cannot carry faithfully, and
// how an address that holds them is shown.
#include <string>
#include <string_view>

namespace qel {

// True for 0x00-0x1F except tab, and 0x7F.
bool has_control_byte(std::string_view text);

// `text` with each of those bytes percent-encoded ("%0A"), as error texts
// show an address.
std::string percent_encode_control_bytes(std::string_view text);

}  // namespace qel
