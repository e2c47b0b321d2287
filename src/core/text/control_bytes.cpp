/*
 * One predicate decides both which bytes are found and which are escaped, so text that has no such
 * byte comes back from the encoder unchanged.
 */
#include "core/text/control_bytes.h"

#include <algorithm>

#include "core/text/percent_encoding.h"

namespace qel {
namespace {

bool is_control_byte(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

}  // namespace

bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return is_control_byte(static_cast<unsigned char>(c)); });
}

std::string percent_encode_control_bytes(std::string_view text) {
  return percent_encode_where(text, &is_control_byte);
}

}  // namespace qel
