#include "api/builder/notice_text.h"

#include <array>
#include <optional>

#include "core/text/uri_user_info.h"

namespace qel {
namespace {

void append_hex_escape(std::string& out, const char* prefix, unsigned value) {
  static constexpr std::array<char, 16> kHex{'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  out += prefix;
  out += '{';
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
  out += '}';
}

}  // namespace

std::string mask_uri_password(std::string_view text) {
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::string(text);
  const std::optional<UserInfoSpan> user_info = find_uri_user_info(text, separator);
  if (!user_info) return std::string(text);
  const std::size_t colon = text.find(':', user_info->begin);
  if (colon == std::string_view::npos || colon > user_info->end) return std::string(text);
  std::string out(text.substr(0, colon + 1));
  out += "****";
  out += text.substr(user_info->end);
  return out;
}

std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      append_hex_escape(out, "\\x", c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      append_hex_escape(out, "\\u", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string notice_safe(std::string_view text) {
  return escape_control_characters(mask_uri_password(text));
}

}  // namespace qel
