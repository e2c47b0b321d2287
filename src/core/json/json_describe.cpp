/*
 * Builds the texts that name an offending JSON value and joins such a text with an expectation
 * into an error message. The describe functions produce the found part; the two message functions
 * merely concatenate, so a caller passes them a finished description and not a raw value.
 */
#include "core/json/json_describe.h"

#include <charconv>

#include "core/json/json_float.h"

namespace qel {
namespace {

void append_hex_escape(std::string& out, unsigned code) {
  char buf[8];
  const auto res = std::to_chars(buf, buf + sizeof buf, code, 16);
  out.append("\\u{");
  out.append(buf, res.ptr);
  out.push_back('}');
}

template <class I>
std::string integer_text(I value) {
  // The longest 64-bit texts take 20 characters, sign included, so the conversion cannot run out
  // of room.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  return "integer `" + std::string(buf, res.ptr) + "`";
}

}  // namespace

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  out.reserve(text.size() + 10);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      case '\t': out.append("\\t"); continue;
      case '\r': out.append("\\r"); continue;
      case '\n': out.append("\\n"); continue;
      case 0: out.append("\\0"); continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      append_hex_escape(out, byte);
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080..U+009F, the C1 control characters.
      append_hex_escape(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
  out.push_back('"');
  return out;
}

std::string describe_integer(uint64_t value) { return integer_text(value); }
std::string describe_integer(int64_t value) { return integer_text(value); }

std::string describe_float(double value) {
  std::string out = "floating point `";
  append_json_f64(out, value);
  out.push_back('`');
  return out;
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out.append(found).append(", expected ").append(expected);
  return out;
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out.append(found).append(", expected ").append(expected);
  return out;
}

}  // namespace qel
