/*
 * Rewrites text in one pass from left to right, into percent escapes or out of them. Both encoders
 * run the same loop and differ only in the test that picks the bytes. Decoding and changing digit
 * case share one test of what an escape is, and treat a '%' that fails it as an ordinary byte.
 */
#include "core/text/percent_encoding.h"

namespace qel {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

// The value of a hex digit, or -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether an escape ('%' and two hex digits) starts at `i`.
bool is_escape_at(std::string_view text, std::size_t i) {
  // The length is tested before the digits are read, so a cut-off escape stays in bounds: for "%2"
  // at 0, 0 + 2 < 2 fails.
  return text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
         hex_value(text[i + 2]) >= 0;
}

}  // namespace

std::string percent_encode_where(std::string_view text, bool (*encode)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes past 0x7F too: 0xE9
    // becomes "%E9".
    const auto byte = static_cast<unsigned char>(c);
    if (encode(byte)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  return percent_encode_where(text, [](unsigned char c) { return !is_unreserved(c); });
}

std::string percent_decode(std::string_view text, PlusSign plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_escape_at(text, i)) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Steps past both digits, which would otherwise be copied as well. A decoded '%' opens no
      // new escape: "%252F" gives "%2F".
      i += 2;
    } else {
      out += text[i] == '+' && plus == PlusSign::Space ? ' ' : text[i];
    }
  }
  return out;
}

std::string with_escapes_in_case(std::string_view text, HexCase letter_case) {
  const auto in_case = [letter_case](char digit) {
    if (letter_case == HexCase::Upper && digit >= 'a' && digit <= 'f')
      return static_cast<char>(digit - 'a' + 'A');
    if (letter_case == HexCase::Lower && digit >= 'A' && digit <= 'F')
      return static_cast<char>(digit - 'A' + 'a');
    return digit;
  };
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!is_escape_at(out, i)) continue;
    out[i + 1] = in_case(out[i + 1]);
    out[i + 2] = in_case(out[i + 2]);
    i += 2;
  }
  return out;
}

std::string with_plus_for_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The compared piece is clipped at the end of the text, so a trailing "%2" just differs and is
    // copied.
    if (text.compare(i, 3, "%20") == 0) {
      out += '+';
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace qel
