#pragma once
// Debug text: a one-line rendering of a value for messages and keys.
//
//   record            Source { kind: User, principal_id: "u1" }
//                     (type name, then every field of its table in
//                     declaration order under its declared name)
//   enumeration       its variant name: Hot, SelfSource
//   optional          None / Some(...)
//   text              "..." escaped as in debug_escape.h
//   integer, bool     12, -3, true
//   float             as in debug_float.h: 0.5, 1e16, NaN
//   list / array      [a, b]; bytes as decimal numbers; empty []
//   map of text       {"a": x, "b": y} in key order; empty {}
//   Cid               Cid(bafy...)
//   free-form JSON    Null, Bool(true), Number(1.5), String("x"),
//                     Array [...], Object {...}; numbers as the JSON form
//                     writes them
//
// A type that renders differently (a variant carrying data, a kernel result
// value) specialises DebugFormat<T> with
//   static void append(std::string& out, const T& value);
// and every table, list or optional holding it picks that up.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/cid/cid.h"
#include "core/debug/debug_escape.h"
#include "core/debug/debug_float.h"
#include "core/enums/enum_table.h"
#include "core/json/json_value.h"
#include "core/schema/record_schema.h"

namespace qel {

template <class T>
struct DebugFormat;  // specialised for types with a rendering of their own

template <class T>
concept CustomDebug = requires(std::string& out, const T& value) {
  DebugFormat<T>::append(out, value);
};

// Free-form JSON values.
void append_debug_json(std::string& out, const JsonValue& value);

template <class T>
void append_debug(std::string& out, const T& value);

namespace debug_detail {

template <class T>
inline constexpr bool is_vector_v = false;
template <class T, class A>
inline constexpr bool is_vector_v<std::vector<T, A>> = true;

template <class T>
inline constexpr bool is_array_v = false;
template <class T, std::size_t N>
inline constexpr bool is_array_v<std::array<T, N>> = true;

template <class T>
inline constexpr bool is_text_map_v = false;
template <class V, class C, class A>
inline constexpr bool is_text_map_v<std::map<std::string, V, C, A>> = true;

template <class Range>
void append_list(std::string& out, const Range& items) {
  out.push_back('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    append_debug(out, item);
  }
  out.push_back(']');
}

template <class Map>
void append_map(std::string& out, const Map& entries) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, item] : entries) {
    if (!first) out += ", ";
    first = false;
    append_debug_quoted(out, key);
    out += ": ";
    append_debug(out, item);
  }
  out.push_back('}');
}

// Whether a record's table opts out of debug text (records that only have
// stored forms set `has_debug_text = false`).
template <class R>
constexpr bool record_has_debug_text() {
  if constexpr (requires { RecordSchema<R>::has_debug_text; }) {
    return RecordSchema<R>::has_debug_text;
  } else {
    return true;
  }
}

template <SchemaRecord R>
void append_record(std::string& out, const R& record) {
  static_assert(record_has_debug_text<R>(), "this record has no debug text");
  out += RecordSchema<R>::name;
  out += " { ";
  bool first = true;
  for_each_field<R>([&](const auto& f) {
    if (!first) out += ", ";
    first = false;
    out += f.name;
    out += ": ";
    append_debug(out, f.get(record));
  });
  out += " }";
}

}  // namespace debug_detail

template <class T>
void append_debug(std::string& out, const T& value) {
  using namespace debug_detail;
  if constexpr (CustomDebug<T>) {
    DebugFormat<T>::append(out, value);
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    append_debug_json(out, value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    append_debug_quoted(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    // Through a wide type, so uint8_t shows as a number, not a character.
    if constexpr (std::is_signed_v<T>) {
      out += std::to_string(static_cast<long long>(value));
    } else {
      out += std::to_string(static_cast<unsigned long long>(value));
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    append_debug_float(out, value);
  } else if constexpr (std::is_same_v<T, Cid>) {
    out += "Cid(";
    out += value.to_string();
    out.push_back(')');
  } else if constexpr (is_std_optional_v<T>) {
    if (!value) {
      out += "None";
    } else {
      out += "Some(";
      append_debug(out, *value);
      out.push_back(')');
    }
  } else if constexpr (is_vector_v<T> || is_array_v<T>) {
    append_list(out, value);
  } else if constexpr (is_text_map_v<T>) {
    append_map(out, value);
  } else if constexpr (TabledEnum<T>) {
    out += pascal_name(value);
  } else if constexpr (SchemaRecord<T>) {
    append_record(out, value);
  } else {
    static_assert(sizeof(T) == 0, "no debug text for this type");
  }
}

// The debug text of a value as a fresh string.
template <class T>
std::string debug_text(const T& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

}  // namespace qel
