/*
 * Reads JSON text in one forward pass, moving pos_ over in_ without building tokens. A typed read
 * classifies the next value with peek(), scans it and checks its range; containers are opened
 * through enter() and walked with next_element() or next_key() until these report no more, which
 * also gives the nesting level back. Errors are sticky: fail_at() records the first one, and later
 * calls return false, so callers can simply unwind. Strings come back as views of the input or of
 * the shared scratch_ buffer, so a view must be used or copied before another string is read.
 */
#include "core/json/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/json/json_describe.h"

namespace qel {
namespace {

// Input that ends early is reported by what was still awaited: "[1" ends inside a list, while
// "[1," lacks a value.
constexpr char kEofValue[] = "EOF while parsing a value";
constexpr char kEofList[] = "EOF while parsing a list";
constexpr char kEofObject[] = "EOF while parsing an object";
constexpr char kEofString[] = "EOF while parsing a string";

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code point is not checked here; scan_escape() has already refused lone surrogates and joined
// pairs, which keeps it at or below U+10FFFF. U+00E9 becomes the bytes C3 A9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

}  // namespace

// One JSON number as it stands in the text (already checked against the
// grammar).
struct JsonReader::Number {
  std::string_view text;
  bool negative = false;
  bool integer = true;      // no fraction, no exponent
  bool fits_u64 = true;     // the integer's magnitude fits 64 bits
  // The sign is kept apart: "-5" has magnitude 5 with negative set. This lets the full unsigned
  // range and the lowest int64 share one field.
  uint64_t magnitude = 0;   // valid when integer && fits_u64
};

namespace {

// Whether a number whose conversion left the floating range underflowed
// (its first significant digit lies below the decimal point) rather than
// overflowed. Only the sign of the decimal exponent matters.
bool underflowed(std::string_view text) {
  // Meaningful just for numbers that std::from_chars has reported as out of range; an ordinary 0.5
  // would count as underflowed too. The answer is the sign of the first significant digit's
  // exponent plus the written exponent.
  std::size_t i = text[0] == '-' ? 1 : 0;
  int64_t lead = 0;  // decimal exponent of the first significant digit
  bool seen = false;
  int64_t int_digits = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (!seen && text[i] != '0') {
      seen = true;
      int_digits = 0;
    }
    if (seen) ++int_digits;
  }
  // Leading zeros were not counted, so "1234" has its first significant digit at exponent 3.
  if (seen) lead = int_digits - 1;
  if (i < text.size() && text[i] == '.') {
    ++i;
    int64_t frac_pos = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      ++frac_pos;
      if (!seen && text[i] != '0') {
        seen = true;
        // In "0.003" the first non-zero digit is the third after the point, which gives -3.
        lead = -frac_pos;
      }
    }
  }
  int64_t exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool neg = false;
    if (text[i] == '-' || text[i] == '+') neg = text[i++] == '-';
    // The cap keeps a very long exponent from overflowing the accumulator, and it still outweighs
    // the lead of a mantissa with fewer than a billion digits.
    for (; i < text.size(); ++i) exp = std::min<int64_t>(exp * 10 + (text[i] - '0'), 1'000'000'000);
    if (neg) exp = -exp;
  }
  // "1e400" gives 0 + 400, an overflow; "0.001e-400" gives -3 - 400, an underflow.
  return lead + exp < 0;
}

}  // namespace

// ---- errors -----------------------------------------------------------

bool JsonReader::fail_at(std::string message, std::size_t consumed) {
  // The first error is the one closest to the cause. Callers that fail again while unwinding must
  // not replace its message or position.
  if (failed_) return false;
  failed_ = true;
  // fail_at_next_byte() counts one byte past pos_, which at the end of the input would lie outside
  // it.
  consumed = std::min(consumed, in_.size());
  const std::string_view seen = in_.substr(0, consumed);
  const std::size_t last_nl = seen.rfind('\n');
  error_.message = std::move(message);
  error_.line = 1 + static_cast<std::size_t>(std::count(seen.begin(), seen.end(), '\n'));
  // With "ab\ncd" and 4 bytes consumed, the newline is at index 2, so the column is 4 - 2 - 1 = 1,
  // the position of the "c".
  error_.column = last_nl == std::string_view::npos ? consumed : consumed - last_nl - 1;
  return false;
}

// For errors found once the offending text has been consumed, or at the end of the input. When the
// offending byte is still unread, fail_at_next_byte() includes it in the position.
bool JsonReader::fail(std::string message) { return fail_at(std::move(message), pos_); }

bool JsonReader::fail_at_next_byte(std::string message) {
  return fail_at(std::move(message), pos_ + 1);
}

// The found value is read before it is described, so a malformed one reports its own syntax error
// instead of a type mismatch. For a scalar the error position is therefore its end, for a
// container just past its opening bracket.
bool JsonReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  if (!describe_next(found)) return false;
  return fail(invalid_type_message(found, expected));
}

bool JsonReader::fail_unknown_variant(std::string_view name, std::string_view expected) {
  std::string message = "unknown variant `";
  message.append(name).append("`, expected ").append(expected);
  return fail(std::move(message));
}

// ---- lexing -----------------------------------------------------------

void JsonReader::skip_ws() {
  while (pos_ < in_.size() && is_ws(in_[pos_])) ++pos_;
}

// After a variant key: the ':' before its value.
bool JsonReader::take_pending_colon() {
  pending_colon_ = false;
  skip_ws();
  if (at_end()) return fail(kEofObject);
  if (in_[pos_] != ':') return fail_at_next_byte("expected `:`");
  ++pos_;
  return true;
}

// Classifies by the first byte alone: "nope" counts as Null and "-" as Number, and the scan that
// follows refuses them. It also takes a colon left by begin_variant() and skips whitespace, so
// callers may index in_[pos_] directly unless the answer is End.
JsonReader::Kind JsonReader::peek() {
  // After a failure every caller fails quietly (fail() keeps the first
  // error), whatever kind this reports.
  if (failed_ || (pending_colon_ && !take_pending_colon())) return Kind::End;
  skip_ws();
  if (at_end()) return Kind::End;
  switch (in_[pos_]) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default: return in_[pos_] == '-' || is_digit(in_[pos_]) ? Kind::Number : Kind::Invalid;
  }
}

// The first letter of a literal is at pos_; the rest must follow.
bool JsonReader::literal(std::string_view word) {
  // What follows the word is not looked at. "nullx" passes here, and the x is refused by whichever
  // step comes next, such as finish() or step_to_member().
  ++pos_;
  for (std::size_t i = 1; i < word.size(); ++i, ++pos_) {
    if (at_end()) return fail(kEofValue);
    if (in_[pos_] != word[i]) return fail_at_next_byte("expected ident");
  }
  return true;
}

// Two answers are kept apart: the return value is false for an error, while `found` tells whether
// a null was there. Another kind of value, or the end of the input, gives true with `found` false
// and stays unread.
bool JsonReader::consume_null(bool& found) {
  found = false;
  if (failed_ || (pending_colon_ && !take_pending_colon())) return false;
  skip_ws();
  if (at_end() || in_[pos_] != 'n') return true;
  if (!literal("null")) return false;
  found = true;
  return true;
}

// Expects pos_ on a minus or a digit, and a fresh Number, since the fields are only changed from
// their defaults. Scanning stops at the first byte that cannot continue the number; that byte is
// left for the next step.
bool JsonReader::scan_number(Number& n) {
  const std::size_t begin = pos_;
  if (in_[pos_] == '-') {
    n.negative = true;
    ++pos_;
  }
  // At least one digit must follow a minus, a point and an exponent mark, so "-", "1." and "1e"
  // are all refused.
  auto digits_required = [&] {
    if (at_end()) return fail(kEofValue);
    if (!is_digit(in_[pos_])) return fail_at_next_byte("invalid number");
    return true;
  };
  if (!digits_required()) return false;
  // A leading zero stands alone: "0.5" goes on to the fraction, "01" is refused at the 1. The
  // magnitude keeps its initial 0.
  if (in_[pos_] == '0') {
    ++pos_;
    if (!at_end() && is_digit(in_[pos_])) return fail_at_next_byte("invalid number");
  } else {
    for (; !at_end() && is_digit(in_[pos_]); ++pos_) {
      const uint64_t d = static_cast<uint64_t>(in_[pos_] - '0');
      // Tested before multiplying, so the test itself cannot overflow. At 1844674407370955161 a
      // next digit 5 still fits, giving the largest uint64, while 6 does not. Once cleared, the
      // flag stays cleared, and the magnitude that wraps on the next line is no longer used.
      if (n.magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) n.fits_u64 = false;
      n.magnitude = n.magnitude * 10 + d;
    }
  }
  if (!at_end() && in_[pos_] == '.') {
    // Decided by the notation and not by the value: "1.0" and "1e2" are not integers, so the
    // integer readers refuse them.
    n.integer = false;
    ++pos_;
    if (!digits_required()) return false;
    while (!at_end() && is_digit(in_[pos_])) ++pos_;
  }
  if (!at_end() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    n.integer = false;
    ++pos_;
    if (!at_end() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    if (!digits_required()) return false;
    while (!at_end() && is_digit(in_[pos_])) ++pos_;
  }
  n.text = in_.substr(begin, pos_ - begin);
  return true;
}

// The float64 nearest to a scanned number; "number out of range" beyond
// the float64 range, zero below it.
static bool number_to_double(const std::string_view text, double& out, bool& overflow) {
  // std::from_chars leaves its output untouched when the result is out of range, so underflow has
  // to store a zero here: "-1e-400" becomes -0.0. On overflow `out` holds nothing usable. The end
  // pointer needs no test, because the text already passed the grammar.
  overflow = false;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  if (res.ec == std::errc::result_out_of_range) {
    if (underflowed(text)) {
      out = text[0] == '-' ? -0.0 : 0.0;
    } else {
      overflow = true;
    }
  }
  return !overflow;
}

// A string starts at pos_ ('"'). With `keep` the decoded text is returned
// in `out` (a view of the input, or of scratch_ when it held escapes);
// without it the string is only checked.
bool JsonReader::scan_string(std::string_view& out, bool keep) {
  // A result that held escapes points into scratch_ and lasts until the next kept string with an
  // escape clears that buffer. Without `keep`, scratch_ is not touched, so skipping a value leaves
  // earlier views intact.
  ++pos_;
  const std::size_t begin = pos_;
  std::size_t run = pos_;  // first byte not yet copied to scratch_
  bool escaped = false;
  for (;;) {
    // Fast path over plain ASCII text.
    while (pos_ < in_.size()) {
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    if (at_end()) return fail(kEofString);
    const auto c = static_cast<unsigned char>(in_[pos_]);
    if (c == '"') {
      if (keep) {
        if (escaped) {
          scratch_.append(in_.data() + run, pos_ - run);
          out = scratch_;
        } else {
          out = in_.substr(begin, pos_ - begin);
        }
      }
      ++pos_;
      return true;
    }
    if (c == '\\') {
      if (keep) {
        // Clearing waits for the first escape, so a string without one costs no copy. In "a\nb"
        // this step copies the a, scan_escape() appends the line feed, and the closing quote
        // copies the b.
        if (!escaped) scratch_.clear();
        escaped = true;
        scratch_.append(in_.data() + run, pos_ - run);
      }
      if (!scan_escape(scratch_, keep)) return false;
      run = pos_;
      continue;
    }
    if (c < 0x20)
      return fail_at_next_byte("control character (\\u0000-\\u001F) found while parsing a string");
    // A multi-byte UTF-8 sequence: check it is well-formed and shortest.
    std::size_t len = 0;
    // The bounds for the second byte of the sequence. Narrowing them after certain first bytes
    // excludes overlong forms such as E0 80 80; the first bytes C0 and C1 could begin nothing else
    // and are refused outright.
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;  // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;  // nothing beyond U+10FFFF
    } else {
      return fail_at_next_byte("invalid unicode code point");
    }
    ++pos_;
    for (std::size_t i = 1; i < len; ++i, ++pos_) {
      if (at_end()) return fail(kEofString);
      const auto cc = static_cast<unsigned char>(in_[pos_]);
      if (cc < lo || cc > hi) return fail_at_next_byte("invalid unicode code point");
      // The narrowed range concerns the second byte alone; later bytes take the full continuation
      // range. The bytes are not copied here, since they belong to the run that the next escape or
      // the closing quote copies.
      lo = 0x80;
      hi = 0xbf;
    }
  }
}

// Reads exactly four digits of either case and stops at the first byte that is not one. "00e9"
// gives 0xE9; surrogates are left to the caller to judge.
bool JsonReader::scan_hex4(uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i, ++pos_) {
    if (at_end()) return fail(kEofString);
    const int v = hex_value(in_[pos_]);
    if (v < 0) return fail_at_next_byte("unexpected end of hex escape");
    out = out * 16 + static_cast<uint32_t>(v);
  }
  return true;
}

// pos_ is at the backslash.
bool JsonReader::scan_escape(std::string& buf, bool keep) {
  // Leaves pos_ behind the whole escape, which is where scan_string() starts its next run. Without
  // `keep` the escape is validated just the same, but nothing is written to `buf`.
  ++pos_;
  if (at_end()) return fail(kEofString);
  char decoded = 0;
  switch (in_[pos_]) {
    case '"': decoded = '"'; break;
    case '\\': decoded = '\\'; break;
    case '/': decoded = '/'; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u': {
      ++pos_;
      uint32_t cp = 0;
      if (!scan_hex4(cp)) return false;
      // A trailing surrogate cannot come first. Its four digits have been consumed, so the error
      // sits on the last of them.
      if (cp >= 0xdc00 && cp <= 0xdfff) return fail("invalid unicode code point");
      if (cp >= 0xd800 && cp <= 0xdbff) {
        // A leading surrogate must be followed by the escape of a trailing one.
        if (at_end()) return fail(kEofString);
        if (in_[pos_] != '\\') return fail_at_next_byte("lone leading surrogate in hex escape");
        ++pos_;
        if (at_end()) return fail(kEofString);
        if (in_[pos_] != 'u') return fail_at_next_byte("lone leading surrogate in hex escape");
        ++pos_;
        uint32_t low = 0;
        if (!scan_hex4(low)) return false;
        if (low < 0xdc00 || low > 0xdfff) return fail("invalid unicode code point");
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
      }
      if (keep) append_utf8(buf, cp);
      return true;
    }
    default:
      return fail_at_next_byte("invalid escape");
  }
  // Steps over the letter of a one-letter escape; the 'u' case has consumed its digits and
  // returned.
  ++pos_;
  if (keep) buf.push_back(decoded);
  return true;
}

// Describes the value that starts at the next non-whitespace byte, reading
// it if it is a scalar.
bool JsonReader::describe_next(std::string& out) {
  switch (peek()) {
    case Kind::End:
      return fail(kEofValue);
    case Kind::Null:
      if (!literal("null")) return false;
      out = "null";
      return true;
    case Kind::Bool: {
      const bool value = in_[pos_] == 't';
      if (!literal(value ? "true" : "false")) return false;
      out = value ? "boolean `true`" : "boolean `false`";
      return true;
    }
    case Kind::Number: {
      Number n;
      if (!scan_number(n)) return false;
      if (n.integer && n.fits_u64 && !n.negative) {
        out = describe_integer(n.magnitude);
      } else if (n.integer && n.fits_u64 && n.magnitude <= uint64_t{1} << 63) {
        // The subtraction is unsigned and wraps: 3 becomes the bit pattern of -3. Allowing 2^63
        // itself admits the lowest int64. "-0" ends up here too and is described as integer 0.
        out = describe_integer(static_cast<int64_t>(0 - n.magnitude));
      } else {
        // Integers beyond 64 bits are described as floating point, along with fractions and
        // exponents.
        double d = 0;
        bool overflow = false;
        if (!number_to_double(n.text, d, overflow)) return fail("number out of range");
        out = describe_float(d);
      }
      return true;
    }
    case Kind::String: {
      std::string_view text;
      if (!scan_string(text, true)) return false;
      out = describe_string(text);
      return true;
    }
    case Kind::Array:
      // Just the bracket is consumed and depth_ stays as it is; fail_invalid_type() ends the read
      // right after this.
      ++pos_;
      out = "sequence";
      return true;
    case Kind::Object:
      ++pos_;
      out = "map";
      return true;
    case Kind::Invalid:
      break;
  }
  return fail_at_next_byte("expected value");
}

// ---- scalars ------------------------------------------------------------

bool JsonReader::read_bool(bool& out) {
  if (failed_) return false;
  // The end of the input and malformed values also land here, and describe_next() gives them their
  // own messages.
  if (peek() != Kind::Bool) return fail_invalid_type("a boolean");
  out = in_[pos_] == 't';
  return literal(out ? "true" : "false");
}

// A number that is no integer, or an integer beyond 64 bits.
bool JsonReader::fail_not_64_bit_integer(const Number& n, std::string_view expected) {
  // The conversion comes first so that a number beyond float64, such as 1e400, is reported as out
  // of range whatever type was expected.
  double d = 0;
  bool overflow = false;
  if (!number_to_double(n.text, d, overflow)) return fail("number out of range");
  if (!n.integer) return fail(invalid_type_message(describe_float(d), expected));
  // No 64-bit type can hold this integer, so the message quotes its text as written.
  return fail(invalid_value_message("integer `" + std::string(n.text) + "`", expected));
}

bool JsonReader::read_unsigned(uint64_t& out, uint64_t max, std::string_view expected) {
  if (failed_) return false;
  if (peek() != Kind::Number) return fail_invalid_type(expected);
  Number n;
  if (!scan_number(n)) return false;
  if (!n.integer || !n.fits_u64) return fail_not_64_bit_integer(n, expected);
  // "-0" is accepted as 0; other negative numbers are invalid values, not invalid types.
  if (n.negative && n.magnitude != 0) {
    return fail(invalid_value_message("integer `" + std::string(n.text) + "`", expected));
  }
  if (n.magnitude > max) return fail(invalid_value_message(describe_integer(n.magnitude), expected));
  out = n.magnitude;
  return true;
}

bool JsonReader::read_signed(int64_t& out, int64_t min, int64_t max, std::string_view expected) {
  if (failed_) return false;
  if (peek() != Kind::Number) return fail_invalid_type(expected);
  Number n;
  if (!scan_number(n)) return false;
  if (!n.integer || !n.fits_u64) return fail_not_64_bit_integer(n, expected);
  // The largest magnitude allowed on the number's side of zero. Negating in unsigned arithmetic
  // avoids signed overflow: for int32 the lower limit becomes 2147483648, for int64 it becomes
  // 2^63. This relies on `min` not being positive.
  const uint64_t limit = n.negative ? uint64_t{0} - static_cast<uint64_t>(min)
                                    : static_cast<uint64_t>(max);
  if (n.magnitude > limit)
    return fail(invalid_value_message("integer `" + std::string(n.text) + "`", expected));
  out = n.negative ? static_cast<int64_t>(uint64_t{0} - n.magnitude)
                   : static_cast<int64_t>(n.magnitude);
  return true;
}

// The narrow readers go through a 64-bit local, so `out` keeps its old value when the number is
// refused, and the cast cannot lose bits after the range check.
bool JsonReader::read_u8(uint8_t& out) {
  uint64_t v = 0;
  if (!read_unsigned(v, UINT8_MAX, "u8")) return false;
  out = static_cast<uint8_t>(v);
  return true;
}

bool JsonReader::read_u16(uint16_t& out) {
  uint64_t v = 0;
  if (!read_unsigned(v, UINT16_MAX, "u16")) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

bool JsonReader::read_u32(uint32_t& out) {
  uint64_t v = 0;
  if (!read_unsigned(v, UINT32_MAX, "u32")) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// Can write straight to `out`, because read_unsigned() assigns it after its last check.
bool JsonReader::read_u64(uint64_t& out) { return read_unsigned(out, UINT64_MAX, "u64"); }

bool JsonReader::read_i32(int32_t& out) {
  int64_t v = 0;
  if (!read_signed(v, INT32_MIN, INT32_MAX, "i32")) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool JsonReader::read_i64(int64_t& out) { return read_signed(out, INT64_MIN, INT64_MAX, "i64"); }

bool JsonReader::read_f64(double& out) {
  if (failed_) return false;
  if (peek() != Kind::Number) return fail_invalid_type("f64");
  Number n;
  if (!scan_number(n)) return false;
  // A 64-bit integer needs no decimal parsing. Negating the converted value keeps the sign of
  // "-0", which becomes -0.0 here, although read_value() stores it as integer 0.
  if (n.integer && n.fits_u64) {
    const auto m = static_cast<double>(n.magnitude);
    out = n.negative ? -m : m;
    return true;
  }
  bool overflow = false;
  if (!number_to_double(n.text, out, overflow)) return fail("number out of range");
  return true;
}

// Rounded once, from the decimal text straight to float32: going through
// float64 first would round twice and can land one float32 step off.
bool JsonReader::read_f32(float& out) {
  if (failed_) return false;
  if (peek() != Kind::Number) return fail_invalid_type("f32");
  Number n;
  if (!scan_number(n)) return false;
  float value = 0;
  const auto res = std::from_chars(n.text.data(), n.text.data() + n.text.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    if (underflowed(n.text)) {
      value = n.negative ? -0.0f : 0.0f;
    } else {
      // Beyond the float32 range: refused, so that nothing read here can
      // turn into an infinity (which would be written back as null).
      double d = 0;
      bool overflow = false;
      // The wider conversion separates two errors: 1e39 fits float64 and is named as an invalid
      // f32, while 1e400 is out of range altogether.
      if (!number_to_double(n.text, d, overflow)) return fail("number out of range");
      return fail(invalid_value_message(describe_float(d), "f32"));
    }
  }
  out = value;
  return true;
}

// The view may point into scratch_, so it has to be used or copied before the next string or key
// is read; read_string() makes that copy.
bool JsonReader::read_string_view(std::string_view& out) {
  if (failed_) return false;
  if (peek() != Kind::String) return fail_invalid_type("a string");
  return scan_string(out, true);
}

bool JsonReader::read_string(std::string& out) {
  std::string_view view;
  if (!read_string_view(view)) return false;
  out.assign(view);
  return true;
}

// Takes either a string, whose decoded UTF-8 bytes become the list, or an array of integers from 0
// to 255: "AB" and [65, 66] give the same result.
bool JsonReader::read_byte_list(std::vector<uint8_t>& out, std::string_view expected) {
  if (failed_) return false;
  const Kind kind = peek();
  if (kind == Kind::String) {
    std::string_view text;
    if (!scan_string(text, true)) return false;
    out.assign(text.begin(), text.end());
    return true;
  }
  if (kind != Kind::Array) return fail_invalid_type(expected);
  if (!enter()) return false;
  // Collected apart, so a bad element halfway leaves `out` unchanged.
  std::vector<uint8_t> bytes;
  bool more = false;
  while (next_element(more)) {
    if (!more) {
      out = std::move(bytes);
      return true;
    }
    uint8_t b = 0;
    if (!read_u8(b)) return false;
    bytes.push_back(b);
  }
  return false;
}

// ---- containers -------------------------------------------------------------

// Opens the array or object at pos_, counting one nesting level.
bool JsonReader::enter() {
  // Tested before counting, so depth_ never exceeds the limit. The step that closes the container
  // must take the level back: next_element(), next_key(), end_fixed_array() or end_variant().
  if (depth_ >= kMaxDepth) return fail_at_next_byte("recursion limit exceeded");
  ++depth_;
  ++pos_;
  // Tells the next step that no comma is due. One flag serves all levels because the step into a
  // member clears it before a nested container can open.
  after_open_ = true;
  return true;
}

bool JsonReader::begin_array(std::string_view expected) {
  if (failed_) return false;
  if (peek() != Kind::Array) return fail_invalid_type(expected);
  return enter();
}

bool JsonReader::begin_object(std::string_view expected) {
  if (failed_) return false;
  if (peek() != Kind::Object) return fail_invalid_type(expected);
  return enter();
}

// For values written as an array or as an object. `is_array` tells the caller whether to go on
// with next_element() or next_key(), which expect different closing brackets.
bool JsonReader::begin_record(std::string_view expected, bool& is_array) {
  if (failed_) return false;
  const Kind kind = peek();
  if (kind != Kind::Array && kind != Kind::Object) return fail_invalid_type(expected);
  is_array = kind == Kind::Array;
  return enter();
}

// Steps to the next member of the open container that `close` ends: past
// the `,` before it unless it is the `first`, or past `close` itself, which
// sets `closed`. Leaves the position on the member's first byte.
bool JsonReader::step_to_member(char close, bool first, bool& closed) {
  const bool array = close == ']';
  closed = false;
  skip_ws();
  if (at_end()) return fail(array ? kEofList : kEofObject);
  const char c = in_[pos_];
  // Tested before the comma, so an empty container closes on its first step and a full one after
  // its last member.
  if (c == close) {
    ++pos_;
    closed = true;
    return true;
  }
  if (first) return true;
  if (c != ',') return fail_at_next_byte(array ? "expected `,` or `]`" : "expected `,` or `}`");
  ++pos_;
  skip_ws();
  if (at_end()) return fail(kEofValue);
  // A close right after a comma, as in "[1,]", gets its own message rather than a complaint about
  // a missing value.
  if (in_[pos_] == close) return fail_at_next_byte("trailing comma");
  return true;
}

// An object member's key and the `:` after it; `keep` as for scan_string.
bool JsonReader::scan_member_key(std::string_view& key, bool keep) {
  // A key with escapes lives in scratch_, and a value string with escapes would overwrite it.
  // Whoever needs the key after reading the value has to copy it first.
  if (in_[pos_] != '"') return fail_at_next_byte("key must be a string");
  if (!scan_string(key, keep)) return false;
  skip_ws();
  if (at_end()) return fail(kEofObject);
  if (in_[pos_] != ':') return fail_at_next_byte("expected `:`");
  ++pos_;
  return true;
}

// True with `more` false means the array has closed, and false means an error. After true with
// `more` set, the caller must read or skip exactly one element before calling again.
bool JsonReader::next_element(bool& more) {
  if (failed_) return false;
  more = false;
  const bool first = after_open_;
  after_open_ = false;
  bool closed = false;
  if (!step_to_member(']', first, closed)) return false;
  if (closed) {
    --depth_;
    return true;
  }
  more = true;
  return true;
}

// Works like next_element(), but also consumes the key and its colon, so the next read gets the
// member's value.
bool JsonReader::next_key(std::string_view& key, bool& more) {
  if (failed_) return false;
  more = false;
  const bool first = after_open_;
  after_open_ = false;
  bool closed = false;
  if (!step_to_member('}', first, closed)) return false;
  if (closed) {
    --depth_;
    return true;
  }
  if (!scan_member_key(key, true)) return false;
  more = true;
  return true;
}

// Closes an array whose expected elements have been read. With two expected, "[1,2,3]" fails at
// the 3 as trailing characters, and "[1,2,]" fails as a trailing comma.
bool JsonReader::end_fixed_array() {
  if (failed_) return false;
  // Matters when no element was read: a flag left set would let the enclosing container accept its
  // next member without a comma.
  after_open_ = false;
  skip_ws();
  if (at_end()) return fail(kEofList);
  if (in_[pos_] == ']') {
    ++pos_;
    --depth_;
    return true;
  }
  if (in_[pos_] == ',') {
    ++pos_;
    skip_ws();
    if (!at_end() && in_[pos_] == ']') return fail_at_next_byte("trailing comma");
  }
  return fail_at_next_byte("trailing characters");
}

// Call this after the document's one value; whitespace may follow it, but a second value may not.
bool JsonReader::finish() {
  if (failed_) return false;
  skip_ws();
  if (!at_end()) return fail_at_next_byte("trailing characters");
  return true;
}

// ---- enumerations -----------------------------------------------------------

bool JsonReader::begin_variant(std::string_view& name, bool& object_form) {
  if (failed_) return false;
  object_form = false;
  switch (peek()) {
    case Kind::End:
      return fail(kEofValue);
    case Kind::String:
      return scan_string(name, true);
    case Kind::Object:
      break;
    default:
      return fail_at_next_byte("expected value");
  }
  if (!enter()) return false;
  // The key is read here and not through next_key(), so the flag is cleared by hand. Left set, it
  // could excuse a missing comma in an enclosing container.
  after_open_ = false;
  // Going through peek() gives a wrong key its own message: a number is an invalid type, while the
  // brace of "{}" is no value at all.
  const Kind key_kind = peek();
  if (key_kind == Kind::End) return fail(kEofValue);
  if (key_kind != Kind::String) return fail_invalid_type("variant identifier");
  if (!scan_string(name, true)) return false;
  object_form = true;
  // The colon is left for the next peek(), consume_null() or end_variant(). Until then pos_ stays
  // at the end of the name, which is where fail_unknown_variant() reports an unknown one.
  pending_colon_ = true;
  return true;
}

bool JsonReader::end_variant(bool object_form) {
  if (failed_) return false;
  if (!object_form) return true;
  // A colon still pending means the payload was not read, so it is skipped. The flag is clear by
  // then, and the inner call goes straight to the closing brace.
  if (pending_colon_) return take_pending_colon() && skip_value() && end_variant(true);
  skip_ws();
  if (at_end()) return fail(kEofObject);
  // The object holds a single member, so a comma is refused here as well.
  if (in_[pos_] != '}') return fail_at_next_byte("expected value");
  ++pos_;
  --depth_;
  return true;
}

// Through peek() this also takes the colon after a variant key, so it can read the null of {"a":
// null} directly.
bool JsonReader::read_unit() {
  if (failed_) return false;
  const Kind kind = peek();
  if (kind == Kind::End) return fail(kEofValue);
  if (kind != Kind::Null) return fail_invalid_type("unit");
  return literal("null");
}

// ---- whole values -------------------------------------------------------------

bool JsonReader::read_value(JsonValue& out) {
  if (failed_) return false;
  // Built in a local and moved at the end, so a failure deep inside leaves `out` unchanged.
  JsonValue value;
  if (!read_value_at(value)) return false;
  out = std::move(value);
  return true;
}

// Recursion is bounded by the nesting limit that enter() enforces.
bool JsonReader::read_value_at(JsonValue& out) {
  switch (peek()) {
    case Kind::End:
      return fail(kEofValue);
    case Kind::Null:
      out = nullptr;
      return literal("null");
    case Kind::Bool: {
      const bool value = in_[pos_] == 't';
      out = value;
      return literal(value ? "true" : "false");
    }
    case Kind::Number: {
      Number n;
      if (!scan_number(n)) return false;
      // The number's text decides the stored type: non-negative integers become uint64, negative
      // ones int64, and fractions, exponents and integers outside those ranges become float64. So
      // 3 and 3.0 are stored differently.
      if (n.integer && n.fits_u64 && !n.negative) {
        out = n.magnitude;
      } else if (n.integer && n.fits_u64 && n.magnitude <= uint64_t{1} << 63) {
        out = static_cast<int64_t>(uint64_t{0} - n.magnitude);
      } else {
        double d = 0;
        bool overflow = false;
        if (!number_to_double(n.text, d, overflow)) return fail("number out of range");
        out = d;
      }
      return true;
    }
    case Kind::String: {
      std::string_view text;
      if (!scan_string(text, true)) return false;
      out = std::string(text);
      return true;
    }
    case Kind::Array: {
      if (!enter()) return false;
      out = JsonValue::array();
      bool more = false;
      while (next_element(more)) {
        if (!more) return true;
        // An empty element is added first and then filled in place. The recursion works inside
        // that element and does not grow this array, so the reference remains valid.
        out.push_back(JsonValue());
        if (!read_value_at(out.back())) return false;
      }
      return false;
    }
    case Kind::Object: {
      if (!enter()) return false;
      out = JsonValue::object();
      std::string_view key;
      bool more = false;
      while (next_key(key, more)) {
        if (!more) return true;
        // The key is copied into the object before its value is read, since reading the value may
        // reuse scratch_.
        JsonValue& slot = out[std::string(key)];
        slot = JsonValue();  // a repeated key keeps its last value
        if (!read_value_at(slot)) return false;
      }
      return false;
    }
    case Kind::Invalid:
      break;
  }
  return fail_at_next_byte("expected value");
}

// Ignores the nesting limit, so it can pass over values that read_value() would refuse as too
// deep.
bool JsonReader::skip_value() { return skip(false); }

// Applies the nesting limit and number range of read_value() without building the value.
bool JsonReader::check_value() { return skip(true); }

// Skips one value without recursion: the open containers are kept on an
// explicit stack (one byte per level), so nesting depth costs no stack.
// With `count_levels` each container opened counts against the nesting
// limit, as enter() counts it for read_value.
bool JsonReader::skip(bool count_levels) {
  if (failed_) return false;
  std::string open;  // the closing byte, ']' or '}', per open level
  std::string_view ignored;
  bool closed = false;

  for (;;) {
    // A value starts here.
    switch (peek()) {
      case Kind::End:
        return fail(kEofValue);
      case Kind::Null:
        if (!literal("null")) return false;
        break;
      case Kind::Bool:
        if (!literal(in_[pos_] == 't' ? "true" : "false")) return false;
        break;
      case Kind::Number: {
        Number n;
        if (!scan_number(n)) return false;
        double d = 0;
        bool overflow = false;
        // Integers that fit 64 bits need no conversion; for the rest it is done just to find
        // numbers beyond the float64 range.
        if (!(n.integer && n.fits_u64) && !number_to_double(n.text, d, overflow))
          return fail("number out of range");
        break;
      }
      case Kind::String:
        if (!scan_string(ignored, false)) return false;
        break;
      case Kind::Array:
        // enter() is not used here and depth_ stays unchanged, so the levels opened by this skip
        // are added from the stack.
        if (count_levels && depth_ + static_cast<int>(open.size()) >= kMaxDepth)
          return fail_at_next_byte("recursion limit exceeded");
        ++pos_;
        if (!step_to_member(']', true, closed)) return false;
        // An empty container is complete at once and is not pushed; leaving the switch treats it
        // as a value that has ended.
        if (closed) break;
        open.push_back(']');
        continue;
      case Kind::Object:
        if (count_levels && depth_ + static_cast<int>(open.size()) >= kMaxDepth)
          return fail_at_next_byte("recursion limit exceeded");
        ++pos_;
        if (!step_to_member('}', true, closed)) return false;
        if (closed) break;
        // The key is consumed before looping, so both kinds of container continue at the first
        // byte or whitespace of a value.
        if (!scan_member_key(ignored, false)) return false;
        open.push_back('}');
        continue;
      case Kind::Invalid:
        return fail_at_next_byte("expected value");
    }
    // A value ended: close containers until one continues or none is open.
    for (;;) {
      // In "[[1],2]" the inner bracket pops one level after the 1, then the comma keeps the outer
      // array open and the loop returns for the 2. An empty stack means the value that was asked
      // for is complete.
      if (open.empty()) return true;
      if (!step_to_member(open.back(), false, closed)) return false;
      if (!closed) break;
      open.pop_back();
    }
    // An object that continues has a key before its next value; an array is already at its
    // element.
    if (open.back() == '}' && !scan_member_key(ignored, false)) return false;
  }
}

}  // namespace qel
