/*
 * Prepares text for notices in two passes: masking first, on the text as given, then escaping, so
 * inserted backslashes cannot disturb what the masks look for. notice_safe_quoting cuts the text
 * around each quoted address and sends the pieces through the same passes.
 */
#include "api/builder/notice_text.h"

#include <array>

#include "core/text/address_masking.h"

namespace qel {
namespace {

// Writes exactly two hex digits, so value must stay below 256: 0x1b with prefix \x gives \x{1b}.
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

std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would compare below 0x20 without this cast.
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

std::string notice_safe(std::string_view text, UrlsIn where) {
  return escape_control_characters(where == UrlsIn::Address ? mask_address(text)
                                                            : mask_url_user_info(text));
}

std::string notice_safe_quoting(std::string_view text, std::string_view address) {
  // The loop below would match an empty address at the same position forever.
  if (address.empty()) return notice_safe(text);
  const std::string shown = notice_safe(address, UrlsIn::Address);
  std::string out;
  std::size_t from = 0;
  for (std::size_t hit = text.find(address); hit != std::string_view::npos;
       hit = text.find(address, from)) {
    out += notice_safe(text.substr(from, hit - from));
    out += shown;
    from = hit + address.size();
  }
  out += notice_safe(text.substr(from));
  return out;
}

}  // namespace qel
