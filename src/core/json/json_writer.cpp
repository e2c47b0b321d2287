/*
 * Appends JSON tokens to the end of the caller's string. Scalars and keys first call separate(),
 * which puts in the comma when one is due, and then append their text, so first_ is the only state
 * kept beside the string. One flag serves every depth, because closing a container clears it for
 * the enclosing level, which then holds an element. value() walks a free-form tree through these
 * same calls.
 */
#include "core/json/json_writer.h"

#include <charconv>

#include "core/json/json_escape.h"
#include "core/json/json_float.h"

namespace qel {

void JsonWriter::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_.push_back(':');
  first_ = true;  // the value that follows takes no comma
}

void JsonWriter::null() {
  separate();
  out_.append("null");
}

void JsonWriter::boolean(bool value) {
  separate();
  out_.append(value ? "true" : "false");
}

void JsonWriter::u64(uint64_t value) {
  separate();
  // The largest value has 20 digits, so the conversion always fits and its error code needs no
  // check. to_chars writes no terminator; res.ptr marks the end.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void JsonWriter::i64(int64_t value) {
  separate();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void JsonWriter::f32(float value) {
  separate();
  append_json_f32(out_, value);
}

void JsonWriter::f64(double value) {
  separate();
  append_json_f64(out_, value);
}

void JsonWriter::string(std::string_view text) {
  separate();
  append_json_string(out_, text);
}

// Free-form values nest at most as deep as the reader accepts (127 levels),
// or as deep as the code that built them made them; the recursion follows
// the value's own structure.
void JsonWriter::value(const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::value_t::null:
    case JsonValue::value_t::discarded:
      null();
      break;
    case JsonValue::value_t::boolean:
      boolean(v.get<bool>());
      break;
    case JsonValue::value_t::number_unsigned:
      u64(v.get<uint64_t>());
      break;
    case JsonValue::value_t::number_integer:
      i64(v.get<int64_t>());
      break;
    case JsonValue::value_t::number_float:
      f64(v.get<double>());
      break;
    case JsonValue::value_t::string:
      string(v.get_ref<const std::string&>());
      break;
    case JsonValue::value_t::binary:
      // JSON has no binary type, so the bytes become an array of numbers: 1 and 255 give [1,255].
      begin_array();
      for (uint8_t b : v.get_binary()) u64(b);
      end_array();
      break;
    case JsonValue::value_t::array:
      begin_array();
      for (const auto& e : v) value(e);
      end_array();
      break;
    case JsonValue::value_t::object:
      begin_object();
      for (const auto& [k, e] : v.items()) {
        key(k);
        value(e);
      }
      end_object();
      break;
  }
}

}  // namespace qel
