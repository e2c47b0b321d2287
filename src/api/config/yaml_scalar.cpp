/*
 * Decides what kind of value a YAML scalar's text stands for and turns boolean and number texts
 * into C++ values. scalar_kind looks at the tag first and falls back to the text for untagged
 * plain scalars; found_phrase, misfit_core_tag and is_null_scalar build on its answer, while
 * unknown_tag reads the tag alone. Classification and conversion share the same grammar helpers,
 * so a text classed as an integer or a float is one the literal parsers accept. No state is kept
 * between calls, and a text that fits no form yields an empty optional.
 */
#include "api/config/yaml_scalar.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace qel {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// Plain comparisons are independent of the locale and defined for negative chars, which
// std::isdigit is not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than any base in use, so the caller's "d >= base" test also rejects characters that are
  // no digit at all.
  return 99;
}

bool is_null_word(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// Accumulates digits of `base` into a 64-bit magnitude, noting overflow.
std::optional<IntLiteral> accumulate(std::string_view digits, int base, bool negative) {
  // Reached for a lone sign such as "-", which has no digits left once the sign is removed.
  if (digits.empty()) return std::nullopt;
  IntLiteral lit;
  lit.negative = negative;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : digits) {
    const int d = digit_value(c);
    if (d >= base) return std::nullopt;
    // After an overflow the loop still checks the remaining characters, so a very long number
    // ending in a stray letter is no integer rather than a huge one. The magnitude is then only a
    // partial value and must not be used.
    if (lit.beyond_64_bits) continue;
    const auto b = static_cast<std::uint64_t>(base);
    // Tests before multiplying, since the product itself could wrap. With magnitude
    // 1844674407370955161 in base 10, a next digit 5 gives exactly the 64-bit maximum and passes,
    // while a 6 lowers the limit to 1844674407370955160 and is flagged.
    if (lit.magnitude > (kMax - static_cast<std::uint64_t>(d)) / b)
      lit.beyond_64_bits = true;
    else
      lit.magnitude = lit.magnitude * b + static_cast<std::uint64_t>(d);
  }
  return lit;
}

// The decimal float grammar of the core schema, without the special values:
// [-+]? ( "." digits | digits ( "." digits? )? ) ( [eE] [-+]? digits )?
struct FloatShape {
  bool valid = false;
  // Set as soon as a point or exponent is met, even if the text later proves invalid ("1.x"), so
  // it means something only together with valid.
  bool has_point_or_exponent = false;
};

FloatShape float_shape(std::string_view text) {
  FloatShape shape;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t before = 0, after = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++before;
  if (i < text.size() && text[i] == '.') {
    shape.has_point_or_exponent = true;
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++after;
    // At least one digit must stand beside the point: "1." and ".5" pass, "." and "+." do not.
    if (before == 0 && after == 0) return shape;
  } else if (before == 0) {
    return shape;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    shape.has_point_or_exponent = true;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
    // An exponent mark needs digits after it, so "1e" and "1e+" are no floats.
    if (exp_digits == 0) return shape;
  }
  // Leftover characters make the text no number: "1.2.3" stops at the second point.
  shape.valid = i == text.size();
  return shape;
}

std::optional<double> special_float(std::string_view text) {
  std::string_view rest = text;
  double sign = 1.0;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    if (rest[0] == '-') sign = -1.0;
    rest.remove_prefix(1);
  }
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF")
    return sign * std::numeric_limits<double>::infinity();
  // Equal sizes mean that no sign was removed: ".nan" is accepted, "-.nan" is not.
  if (rest.size() == text.size() && (rest == ".nan" || rest == ".NaN" || rest == ".NAN"))
    return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

// A float in its own notation: a special value, or decimal with a point or
// an exponent. (A digits-only text is an integer, or no number at all.)
bool is_float_text(std::string_view text) {
  if (special_float(text)) return true;
  const FloatShape shape = float_shape(text);
  return shape.valid && shape.has_point_or_exponent;
}

// What a float field accepts: a float or any integer literal.
bool is_number_text(std::string_view text) {
  return is_float_text(text) || parse_int_literal(text).has_value();
}

// Whether an unsigned decimal text that from_chars found out of range is
// huge (true) or tiny (false), judged by the decimal exponent of its first
// significant digit.
bool decimal_overflows(std::string_view body) {
  std::size_t i = 0;
  while (i < body.size() && (is_digit(body[i]) || body[i] == '.')) ++i;
  const std::string_view mantissa = body.substr(0, i);
  const std::size_t first = mantissa.find_first_of("123456789");
  // A mantissa of zeros has no significant digit and can't be huge, whatever its exponent.
  if (first == std::string_view::npos) return false;
  const std::size_t dot = mantissa.find('.');
  const std::size_t int_end = dot == std::string_view::npos ? mantissa.size() : dot;
  // The power of ten of the first significant digit: 2 for "123", -1 for "0.5", -3 for "0.001".
  // The point takes up one position, which is why only the integer side subtracts 1.
  long long exp10 = first < int_end ? static_cast<long long>(int_end - first) - 1
                                    : -static_cast<long long>(first - int_end);
  long long exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) negative = body[i++] == '-';
    // Stops once the exponent reaches a billion, so that a long run of exponent digits can't
    // overflow the long long.
    for (; i < body.size() && exponent < 1'000'000'000; ++i) exponent = exponent * 10 + (body[i] - '0');
    if (negative) exponent = -exponent;
  }
  // For "0.001e400" this is -3 + 400 = 397, so huge; "123e-400" gives 2 - 400 = -398, so tiny.
  return exp10 + exponent > 0;
}

// Converts a core float or integer text to F with correct rounding.
template <class F>
std::optional<F> parse_float_as(std::string_view text) {
  if (auto special = special_float(text)) return static_cast<F>(*special);
  // Checks the whole text up front. from_chars stops quietly at the first character it can't use,
  // and its end pointer is not looked at below.
  if (!is_number_text(text)) return std::nullopt;
  bool negative = false;
  std::string_view body = text;
  // The sign is taken off here because from_chars accepts no leading "+"; it is put back on
  // return.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  F value{};
  std::from_chars_result r{};
  std::string hex;
  // Prefixed integers carry no sign, as parse_int_literal rejects "-0x1F". from_chars does not
  // accept the "0x" prefix itself, so only the digits are passed on.
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    const std::string_view digits = body.substr(2);
    if (body[1] == 'x') {
      hex.assign(digits);
    } else {
      // Re-spell octal and binary digits in hexadecimal so that from_chars
      // rounds integers of any length correctly.
      const int bits = body[1] == 'o' ? 3 : 1;
      std::string binary;
      for (char c : digits)
        for (int b = bits - 1; b >= 0; --b) binary += ((digit_value(c) >> b) & 1) ? '1' : '0';
      while (binary.size() % 4 != 0) binary.insert(binary.begin(), '0');
      // Each group of four bits becomes one hexadecimal digit, which relies on the zero padding at
      // the front. "0o17" gives 001111, padded to 00001111, then "0f", which reads as 15.
      for (std::size_t k = 0; k < binary.size(); k += 4) {
        const int nibble = (binary[k] - '0') * 8 + (binary[k + 1] - '0') * 4 +
                           (binary[k + 2] - '0') * 2 + (binary[k + 3] - '0');
        hex += "0123456789abcdef"[nibble];
      }
    }
    r = std::from_chars(hex.data(), hex.data() + hex.size(), value, std::chars_format::hex);
    // An integer can leave the range only at the top, so no check for tiny values is needed.
    // from_chars leaves value untouched on this error, so it has to be set here.
    if (r.ec == std::errc::result_out_of_range) value = std::numeric_limits<F>::infinity();
  } else {
    r = std::from_chars(body.data(), body.data() + body.size(), value);
    if (r.ec == std::errc::result_out_of_range)
      value = decimal_overflows(body) ? std::numeric_limits<F>::infinity() : F{0};
  }
  if (r.ec != std::errc{} && r.ec != std::errc::result_out_of_range) return std::nullopt;
  // Negating last also covers the replaced values: "-1e400" becomes negative infinity and
  // "-1e-400" negative zero.
  return negative ? -value : value;
}

// The kind a core tag gives a scalar whose text fits it.
ScalarKind tagged_kind(std::string_view suffix, const YamlNode& node) {
  // The literal parsers are asked only whether they have a result, so "false" under !!bool counts
  // as Bool. !!float also takes integer texts: "3" is Float here but Int when untagged. The tags
  // seq and map never fit a scalar and end as Foreign.
  const std::string_view text = node.text;
  if (suffix == "str") return ScalarKind::String;
  if (suffix == "null") return is_null_word(text) ? ScalarKind::Null : ScalarKind::Foreign;
  if (suffix == "bool") return parse_bool_literal(text) ? ScalarKind::Bool : ScalarKind::Foreign;
  if (suffix == "int") return parse_int_literal(text) ? ScalarKind::Int : ScalarKind::Foreign;
  if (suffix == "float") return is_number_text(text) ? ScalarKind::Float : ScalarKind::Foreign;
  return ScalarKind::Foreign;
}

// Applies to text alone, ignoring tags. "1e3" is a float and "012.5" too, but "012" is a string,
// since the integer form bars leading zeros and the float form needs a point or an exponent.
ScalarKind plain_kind(std::string_view text) {
  if (is_null_word(text)) return ScalarKind::Null;
  if (parse_bool_literal(text)) return ScalarKind::Bool;
  if (parse_int_literal(text)) return ScalarKind::Int;
  if (is_float_text(text)) return ScalarKind::Float;
  return ScalarKind::String;
}

std::string_view kind_phrase(ScalarKind kind) {
  switch (kind) {
    case ScalarKind::Null: return "null";
    case ScalarKind::Bool: return "a boolean";
    case ScalarKind::Int: return "an integer";
    case ScalarKind::Float: return "a float";
    case ScalarKind::String:
    case ScalarKind::Foreign: return "a string";
  }
  return "a string";
}

}  // namespace

ScalarKind scalar_kind(const YamlNode& node) {
  // Quoting decides for untagged scalars: 12 is an integer, "12" in quotes a string.
  if (node.tag.empty()) return node.plain ? plain_kind(node.text) : ScalarKind::String;
  if (node.tag == "!") return ScalarKind::String;  // the non-specific tag of quoted text
  if (std::string_view(node.tag).substr(0, kCoreTagPrefix.size()) == kCoreTagPrefix)
    return tagged_kind(std::string_view(node.tag).substr(kCoreTagPrefix.size()), node);
  return ScalarKind::Foreign;
}

namespace {

// The core tags the reader knows, each with what a text under it must be.
struct CoreTag {
  std::string_view suffix;
  std::string_view wanted;
};
constexpr CoreTag kCoreTags[] = {{"str", "a string"},     {"null", "null"},
                                 {"bool", "a boolean"},   {"int", "an integer"},
                                 {"float", "a float"},    {"seq", "a sequence"},
                                 {"map", "a map"}};

// Returns a pointer into the static table, or null for a suffix that is not listed.
const CoreTag* find_core_tag(std::string_view suffix) {
  for (const CoreTag& known : kCoreTags)
    if (known.suffix == suffix) return &known;
  return nullptr;
}

}  // namespace

std::optional<std::string> unknown_tag(const YamlNode& node) {
  const std::string_view tag = node.tag;
  if (tag.empty() || tag == "!") return std::nullopt;
  // substr clamps its length, so a tag shorter than the prefix simply compares unequal.
  if (tag.substr(0, kCoreTagPrefix.size()) == kCoreTagPrefix) {
    const std::string_view suffix = tag.substr(kCoreTagPrefix.size());
    if (find_core_tag(suffix) != nullptr) return std::nullopt;
    return "!!" + std::string(suffix);
  }
  if (tag.front() == '!') return std::string(tag);
  return "!<" + std::string(tag) + ">";
}

std::optional<MisfitTag> misfit_core_tag(const YamlNode& node) {
  // The kind of node is tested first, because scalar_kind doesn't check that it was given a
  // scalar.
  if (!node.is_scalar() || scalar_kind(node) != ScalarKind::Foreign) return std::nullopt;
  const std::string_view tag = node.tag;
  if (tag.substr(0, kCoreTagPrefix.size()) != kCoreTagPrefix) return std::nullopt;
  const std::string_view suffix = tag.substr(kCoreTagPrefix.size());
  // A tag the reader does not know is unknown_tag's to name. A text under
  // !!str is always a string, so its entry is never reached here.
  const CoreTag* known = find_core_tag(suffix);
  if (known == nullptr) return std::nullopt;
  // The wanted text is a view of a string literal in the table, so it stays valid after the node
  // is gone.
  return MisfitTag{"!!" + std::string(suffix), known->wanted};
}

std::string_view found_phrase(const YamlNode& node) {
  switch (node.kind) {
    case YamlNodeKind::Mapping: return "a map";
    case YamlNodeKind::Sequence: return "a sequence";
    case YamlNodeKind::Scalar: break;
  }
  const ScalarKind kind = scalar_kind(node);
  if (kind != ScalarKind::Foreign) return kind_phrase(kind);
  // A scalar whose tag doesn't fit or isn't known is described as if it had no tag: "!!bool 12" is
  // found to be "an integer", "!!int abc" "a string".
  return kind_phrase(node.plain ? plain_kind(node.text) : ScalarKind::String);
}

bool is_null_scalar(const YamlNode& node) {
  return node.is_scalar() && scalar_kind(node) == ScalarKind::Null;
}

std::optional<bool> parse_bool_literal(std::string_view text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return std::nullopt;
}

std::optional<IntLiteral> parse_int_literal(std::string_view text) {
  // Needs at least one character after the prefix. A bare "0x" goes on to the decimal path and
  // fails there on its leading zero.
  if (text.size() > 2 && text[0] == '0') {
    if (text[1] == 'x') return accumulate(text.substr(2), 16, false);
    if (text[1] == 'o') return accumulate(text.substr(2), 8, false);
    if (text[1] == 'b') return accumulate(text.substr(2), 2, false);
  }
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // A single "0" passes, and so does "-0", which keeps negative set with a magnitude of 0.
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;  // "012" is no number
  return accumulate(digits, 10, negative);
}

std::optional<double> parse_float64_literal(std::string_view text) {
  return parse_float_as<double>(text);
}

// Converts straight to float instead of narrowing a double, which would round twice.
std::optional<float> parse_float32_literal(std::string_view text) {
  return parse_float_as<float>(text);
}

}  // namespace qel
