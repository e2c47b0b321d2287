/*
 * Renders a JSON tree as debug text by switching on each node's type and calling itself for the
 * items of arrays and objects, all appended to one string. The recursion goes as deep as the value
 * is nested. For example, {"a":[true,null]} becomes Object {"a": Array [Bool(true), Null]}.
 */
#include <string>

#include "core/debug/debug_text.h"
#include "core/json/json_float.h"

namespace qel {

void append_debug_json(std::string& out, const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::null:
      out += "Null";
      return;
    case JsonValue::value_t::boolean:
      out += value.get<bool>() ? "Bool(true)" : "Bool(false)";
      return;
    // Unsigned and signed integers are read through their own 64-bit types, since values above the
    // int64_t maximum would not survive a signed read.
    case JsonValue::value_t::number_unsigned:
      out += "Number(";
      out += std::to_string(value.get<uint64_t>());
      out.push_back(')');
      return;
    case JsonValue::value_t::number_integer:
      out += "Number(";
      out += std::to_string(value.get<int64_t>());
      out.push_back(')');
      return;
    case JsonValue::value_t::number_float:
      out += "Number(";
      // Uses the JSON number writer, not append_debug_float, whose layout rules are separate.
      append_json_f64(out, value.get<double>());
      out.push_back(')');
      return;
    case JsonValue::value_t::string:
      out += "String(";
      append_debug_quoted(out, value.get_ref<const std::string&>());
      out.push_back(')');
      return;
    case JsonValue::value_t::array: {
      out += "Array [";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        append_debug_json(out, item);
      }
      out.push_back(']');
      return;
    }
    case JsonValue::value_t::object: {
      out += "Object {";
      bool first = true;
      // An explicit iterator is used because a range-for over the object would yield values
      // without their keys.
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        append_debug_quoted(out, it.key());
        out += ": ";
        append_debug_json(out, it.value());
      }
      out.push_back('}');
      return;
    }
    default:
      // Binary values and the parser's "discarded" marker never occur in
      // records; show them as null rather than fail.
      out += "Null";
      return;
  }
}

}  // namespace qel
