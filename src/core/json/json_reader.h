#pragma once
// Pull parser over one JSON document held in memory.
//
// The reader walks the bytes once and hands out values as the caller asks
// for them; typed reads check the JSON kind and range and fail with the
// record-level messages ("invalid type: integer `1`, expected a string",
// "invalid value: integer `256`, expected u8"), malformed text with the
// syntax messages ("expected `,` or `]`", "EOF while parsing a string", ...).
//
// Error handling: every operation returns false once it fails and the first
// failure is kept (later failures are ignored); error() gives its message and
// position (see json_error.h). A caller stops at the first false.
//
// Nesting: every array or object opened through begin_array, begin_object,
// begin_record, begin_variant or read_value counts one level; opening the
// 128th fails with "recursion limit exceeded", and so does check_value.
// skip_value does not count levels and has no limit (it is iterative).
//
// Typical use, an array of strings inside an object:
//
//   JsonReader r(text);
//   if (!r.begin_object("a map")) return ...;
//   std::string_view key;
//   bool more;
//   while (r.next_key(key, more) && more) {
//     if (key == "names") {
//       if (!r.begin_array("a sequence")) break;
//       while (r.next_element(more) && more) { std::string s; if (!r.read_string(s)) break; ... }
//       if (r.failed()) break;
//     } else if (!r.skip_value()) break;
//   }
//   if (r.failed() || !r.finish()) return r.error();
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_error.h"
#include "core/json/json_value.h"

namespace qel {

class JsonReader {
 public:
  static constexpr int kMaxDepth = 127;

  // The reader keeps a view of the input, which must outlive it.
  explicit JsonReader(std::string_view input) : in_(input) {}
  explicit JsonReader(const char* input) : in_(input) {}
  explicit JsonReader(std::string&&) = delete;
  explicit JsonReader(std::span<const uint8_t> input)
      : in_(reinterpret_cast<const char*>(input.data()), input.size()) {}

  // ---- status ---------------------------------------------------------
  bool failed() const { return failed_; }
  // Precondition: failed().
  const JsonError& error() const { return error_; }
  // Bytes consumed so far.
  std::size_t position() const { return pos_; }
  int depth() const { return depth_; }

  // Ends a document: only whitespace may follow ("trailing characters").
  bool finish();

  // ---- looking ahead --------------------------------------------------
  enum class Kind { End, Null, Bool, Number, String, Array, Object, Invalid };
  // Skips whitespace and classifies the next value by its first byte
  // ('n' is Null, 't'/'f' Bool, '-' or a digit Number; Invalid for a byte
  // that starts no JSON value). Consumes nothing else.
  Kind peek();

  // Skips whitespace; if the literal null follows, consumes it and sets
  // `found` (a literal starting with 'n' that is not null fails with
  // "expected ident"). Anything else is left unread and `found` is false.
  bool consume_null(bool& found);

  // ---- scalars --------------------------------------------------------
  // Each skips leading whitespace and reads one value of the right JSON
  // kind, else fails with "invalid type: {found}, expected {expected}".
  bool read_bool(bool& out);
  // Integers: a JSON number without fraction or exponent in the type's
  // range; "invalid value: integer `..`, expected u8" outside it.
  bool read_u8(uint8_t& out);
  bool read_u16(uint16_t& out);
  bool read_u32(uint32_t& out);
  bool read_u64(uint64_t& out);
  bool read_i32(int32_t& out);
  bool read_i64(int64_t& out);
  // Any JSON number, rounded once to the nearest float32 straight from its
  // text. A finite literal beyond the float32 range is refused with
  // "invalid value: floating point `1e+39`, expected f32"; underflow gives
  // zero or a subnormal.
  bool read_f32(float& out);
  // Any JSON number, as the nearest float64.
  bool read_f64(double& out);
  // A JSON string with its escapes resolved.
  bool read_string(std::string& out);
  // The same without copying when the string holds no escape; the view is
  // valid until the next call on this reader.
  bool read_string_view(std::string_view& out);
  // Bytes given as a JSON array of integers 0..255 or as a JSON string (its
  // own UTF-8 bytes after unescaping); any other value fails with
  // "invalid type: {found}, expected {expected}".
  bool read_byte_list(std::vector<uint8_t>& out, std::string_view expected);

  // ---- whole values ---------------------------------------------------
  // A free-form value: integers that fit become uint64/int64, other numbers
  // float64; a key repeated in one object keeps its last value.
  bool read_value(JsonValue& out);
  // Checks one value for syntax and drops it. Iterative: no depth limit.
  bool skip_value();
  // Checks one value as read_value reads it, failing with the same message
  // at the same place (the nesting limit included), and builds nothing.
  bool check_value();

  // ---- arrays and objects ---------------------------------------------
  // '[' (or '{'), else "invalid type: {found}, expected {expected}".
  bool begin_array(std::string_view expected);
  bool begin_object(std::string_view expected);
  // '{' or '[' for a record; `is_array` tells which.
  bool begin_record(std::string_view expected, bool& is_array);

  // Moves to the next element of the innermost open array: `more` is true
  // when an element follows (read it next), false when the array closed.
  bool next_element(bool& more);
  // Moves to the next member of the innermost open object: on `more` the
  // key (valid until the next call on this reader) has been read together
  // with its ':' and the value comes next; otherwise the object closed.
  bool next_key(std::string_view& key, bool& more);
  // Closes an array whose elements the caller has all read (a record's
  // array form, a fixed-length array): ']' must follow; a further element
  // fails with "trailing characters", a ',' before ']' with
  // "trailing comma".
  bool end_fixed_array();

  // ---- externally tagged enumerations ---------------------------------
  // The tag of an enumeration value: a JSON string (the unit form) or an
  // object whose one key names the variant (the ':' and the value come
  // next; the ':' is checked by the next read, so that an unknown name is
  // reported before a missing ':'). A number, boolean, null or array fails with
  // "expected value"; a non-string key with
  // "invalid type: {found}, expected variant identifier".
  bool begin_variant(std::string_view& name, bool& object_form);
  // Closes the object form ('}'; anything else "expected value").
  // Does nothing for the string form.
  bool end_variant(bool object_form);
  // The value of a unit variant in the object form: null, else
  // "invalid type: {found}, expected unit".
  bool read_unit();

  // ---- raising errors -------------------------------------------------
  // Fail with `message` at the current position (after the bytes consumed).
  bool fail(std::string message);
  // Fail with "invalid type: {found}, expected {expected}", describing the
  // value that starts here (a scalar is read to describe it; an array or
  // object is described without reading it).
  bool fail_invalid_type(std::string_view expected);
  // Fail with "unknown variant `{name}`, expected {expected}".
  bool fail_unknown_variant(std::string_view name, std::string_view expected);

 private:
  struct Number;

  bool fail_at(std::string message, std::size_t consumed);
  bool fail_at_next_byte(std::string message);
  void skip_ws();
  bool take_pending_colon();
  bool at_end() const { return pos_ >= in_.size(); }
  bool enter();
  bool literal(std::string_view rest);
  bool scan_number(Number& n);
  bool scan_string(std::string_view& out, bool keep);
  bool scan_escape(std::string& buf, bool keep);
  bool scan_hex4(uint32_t& out);
  bool fail_not_64_bit_integer(const Number& n, std::string_view expected);
  bool step_to_member(char close, bool first, bool& closed);
  bool scan_member_key(std::string_view& key, bool keep);
  bool read_unsigned(uint64_t& out, uint64_t max, std::string_view expected);
  bool read_signed(int64_t& out, int64_t min, int64_t max, std::string_view expected);
  bool describe_next(std::string& out);
  bool read_value_at(JsonValue& out);
  bool skip(bool count_levels);

  std::string_view in_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool after_open_ = false;  // the innermost container was just opened
  bool pending_colon_ = false;  // a variant key was read, its ':' not yet
  bool failed_ = false;
  JsonError error_;
  std::string scratch_;  // unescaped string text
};

}  // namespace qel
