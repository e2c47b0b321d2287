#pragma once
// JSON values by C++ type, and the table-driven record codec.
//
// JsonCodec<T> is the JSON form of one value type:
//   static void write(JsonWriter&, const T&);
//   static bool read(JsonReader&, T&);   // false: the reader holds the error
// It is provided here for bool, the integer widths (u8..u64, i32, i64),
// float (f32), double (f64), std::string, JsonValue, std::optional<T>,
// std::vector<T>, std::array<uint8_t, 32>, std::map<std::string, T>,
// TabledEnum enumerations and every SchemaRecord; cid_codec.h adds Cid.
// A type with a hand-written JSON form specialises JsonCodec itself.
//
// Records are written as compact objects in declaration order and read from
// the object form or the array form:
//   object: keys in any order, unknown keys skipped (any depth), a key given
//           twice fails "duplicate field `k`" once its ':' is read, then the
//           unseen fields are settled in declaration order ("missing field
//           `k`" for the first required one);
//   array:  the values by position; an array ending before a field without
//           default fails "invalid length {i}, expected struct X with N
//           elements", one element too many "trailing characters".
//
// Entry points for whole documents:
//   std::string to_json(const T&);  void to_json(const T&, std::string& out);
//   JsonResult<T> from_json<T>(std::string_view text);
// from_json reads into a fresh value: on error nothing is returned.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/enums/enum_table.h"
#include "core/json/json_enum.h"
#include "core/json/json_error.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/json/json_writer.h"
#include "core/schema/record_schema.h"

namespace qel {

template <class T>
struct JsonCodec;  // specialised per value type

template <class T>
concept JsonCodable = requires(JsonWriter& w, JsonReader& r, const T& cv, T& v) {
  JsonCodec<T>::write(w, cv);
  { JsonCodec<T>::read(r, v) } -> std::same_as<bool>;
};

// "missing field `k`", "duplicate field `k`", "invalid length {i}, expected
// struct X with N elements" (" element" for one).
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);
std::string invalid_length_message(std::size_t index, std::string_view expecting,
                                   std::size_t count);

// ---- scalars ---------------------------------------------------------

template <>
struct JsonCodec<bool> {
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
  static bool read(JsonReader& r, bool& v) { return r.read_bool(v); }
};
template <>
struct JsonCodec<uint8_t> {
  static void write(JsonWriter& w, uint8_t v) { w.u64(v); }
  static bool read(JsonReader& r, uint8_t& v) { return r.read_u8(v); }
};
template <>
struct JsonCodec<uint16_t> {
  static void write(JsonWriter& w, uint16_t v) { w.u64(v); }
  static bool read(JsonReader& r, uint16_t& v) { return r.read_u16(v); }
};
template <>
struct JsonCodec<uint32_t> {
  static void write(JsonWriter& w, uint32_t v) { w.u64(v); }
  static bool read(JsonReader& r, uint32_t& v) { return r.read_u32(v); }
};
template <>
struct JsonCodec<uint64_t> {
  static void write(JsonWriter& w, uint64_t v) { w.u64(v); }
  static bool read(JsonReader& r, uint64_t& v) { return r.read_u64(v); }
};
template <>
struct JsonCodec<int32_t> {
  static void write(JsonWriter& w, int32_t v) { w.i64(v); }
  static bool read(JsonReader& r, int32_t& v) { return r.read_i32(v); }
};
template <>
struct JsonCodec<int64_t> {
  static void write(JsonWriter& w, int64_t v) { w.i64(v); }
  static bool read(JsonReader& r, int64_t& v) { return r.read_i64(v); }
};
template <>
struct JsonCodec<float> {
  static void write(JsonWriter& w, float v) { w.f32(v); }
  static bool read(JsonReader& r, float& v) { return r.read_f32(v); }
};
template <>
struct JsonCodec<double> {
  static void write(JsonWriter& w, double v) { w.f64(v); }
  static bool read(JsonReader& r, double& v) { return r.read_f64(v); }
};
template <>
struct JsonCodec<std::string> {
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
  static bool read(JsonReader& r, std::string& v) { return r.read_string(v); }
};
// A free-form value; a JSON null is a value here (see the optional below).
template <>
struct JsonCodec<JsonValue> {
  static void write(JsonWriter& w, const JsonValue& v) { w.value(v); }
  static bool read(JsonReader& r, JsonValue& v) { return r.read_value(v); }
};

template <TabledEnum E>
struct JsonCodec<E> {
  static void write(JsonWriter& w, E v) { write_enum(w, v); }
  static bool read(JsonReader& r, E& v) { return read_enum(r, v); }
};

// ---- optional, lists, maps -------------------------------------------

// null (or a missing key) is absent; for std::optional<JsonValue> a JSON
// null therefore reads as absent too.
template <class T>
struct JsonCodec<std::optional<T>> {
  static void write(JsonWriter& w, const std::optional<T>& v) {
    if (v) {
      JsonCodec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
  static bool read(JsonReader& r, std::optional<T>& v) {
    bool is_null = false;
    if (!r.consume_null(is_null)) return false;
    if (is_null) {
      v.reset();
      return true;
    }
    T value{};
    if (!JsonCodec<T>::read(r, value)) return false;
    v = std::move(value);
    return true;
  }
};

template <class T>
struct JsonCodec<std::vector<T>> {
  static void write(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) JsonCodec<T>::write(w, e);
    w.end_array();
  }
  static bool read(JsonReader& r, std::vector<T>& v) {
    if (!r.begin_array("a sequence")) return false;
    std::vector<T> out;
    bool more = false;
    while (r.next_element(more)) {
      if (!more) {
        v = std::move(out);
        return true;
      }
      T& e = out.emplace_back();
      if (!JsonCodec<T>::read(r, e)) return false;
    }
    return false;
  }
};

// A fixed 32-byte root: exactly 32 integers 0..255.
template <>
struct JsonCodec<std::array<uint8_t, 32>> {
  static void write(JsonWriter& w, const std::array<uint8_t, 32>& v);
  static bool read(JsonReader& r, std::array<uint8_t, 32>& v);
};

// Keys in ascending byte order (std::map's order); a key repeated in the
// input replaces the earlier entry.
template <class T>
struct JsonCodec<std::map<std::string, T>> {
  static void write(JsonWriter& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      JsonCodec<T>::write(w, e);
    }
    w.end_object();
  }
  static bool read(JsonReader& r, std::map<std::string, T>& v) {
    if (!r.begin_object("a map")) return false;
    std::map<std::string, T> out;
    std::string_view key;
    bool more = false;
    while (r.next_key(key, more)) {
      if (!more) {
        v = std::move(out);
        return true;
      }
      T& e = out[std::string(key)];
      e = T{};
      if (!JsonCodec<T>::read(r, e)) return false;
    }
    return false;
  }
};

// ---- records ---------------------------------------------------------

namespace schema_detail {

template <class R, class T>
bool read_field(JsonReader& r, R& record, const Field<R, T>& f) {
  static_assert(JsonCodable<T>, "no JsonCodec for this field type");
  return JsonCodec<T>::read(r, f.get(record));
}

// Reads the value of `key` into its field; `known` tells whether a field
// matched (an unknown key's value is left unread).
template <SchemaRecord R>
bool read_member(JsonReader& r, R& record, std::string_view key, uint64_t& seen,
                 bool& known) {
  bool ok = true;
  std::size_t index = 0;
  known = !for_each_field_while<R>([&](const auto& f) {
    if (f.key != key) {
      ++index;
      return true;
    }
    const uint64_t bit = uint64_t{1} << index;
    if (seen & bit) {
      ok = r.fail(duplicate_field_message(f.key));
    } else {
      seen |= bit;
      ok = read_field(r, record, f);
    }
    return false;
  });
  return ok;
}

template <SchemaRecord R>
bool read_object_form(JsonReader& r, R& record) {
  uint64_t seen = 0;
  std::string_view key;
  bool more = false;
  while (r.next_key(key, more)) {
    if (!more) {
      // Settle the fields that were not given, in declaration order.
      std::size_t index = 0;
      return for_each_field_while<R>([&](const auto& f) {
        const bool given = (seen >> index++) & 1;
        if (given) return true;
        switch (f.presence) {
          case FieldPresence::Required:
            return r.fail(missing_field_message(f.key));
          case FieldPresence::Optional:
            f.get(record) = {};
            return true;
          case FieldPresence::Defaulted:
            f.get(record) = f.fallback;
            return true;
        }
        return true;
      });
    }
    bool known = false;
    if (!read_member(r, record, key, seen, known)) return false;
    if (!known && !r.skip_value()) return false;
  }
  return false;
}

template <SchemaRecord R>
bool read_array_form(JsonReader& r, R& record) {
  constexpr std::size_t count = field_count_v<R>;
  bool closed = false;  // the array ended before the last field
  std::size_t index = 0;
  const bool ok = for_each_field_while<R>([&](const auto& f) {
    const std::size_t position = index++;
    if (!closed) {
      bool more = false;
      if (!r.next_element(more)) return false;
      if (more) return read_field(r, record, f);
      closed = true;
    }
    if (f.presence != FieldPresence::Defaulted)
      return r.fail(invalid_length_message(position, record_expecting<R>(), count));
    f.get(record) = f.fallback;
    return true;
  });
  if (!ok) return false;
  return closed || r.end_fixed_array();
}

}  // namespace schema_detail

template <SchemaRecord R>
struct JsonCodec<R> {
  static_assert(field_count_v<R> <= 64, "a record table holds at most 64 fields");

  static void write(JsonWriter& w, const R& record) {
    w.begin_object();
    for_each_field<R>([&](const auto& f) {
      using T = typename std::remove_cvref_t<decltype(f)>::Type;
      static_assert(JsonCodable<T>, "no JsonCodec for this field type");
      const T& value = f.get(record);
      if (f.skip_when_absent && field_value_absent(value)) return;
      w.key(f.key);
      JsonCodec<T>::write(w, value);
    });
    w.end_object();
  }

  static bool read(JsonReader& r, R& record) {
    bool is_array = false;
    if (!r.begin_record(record_expecting<R>(), is_array)) return false;
    return is_array ? schema_detail::read_array_form(r, record)
                    : schema_detail::read_object_form(r, record);
  }
};

// ---- whole documents -------------------------------------------------

template <JsonCodable T>
void to_json(const T& value, std::string& out) {
  JsonWriter w(out);
  JsonCodec<T>::write(w, value);
}

template <JsonCodable T>
std::string to_json(const T& value) {
  std::string out;
  to_json(value, out);
  return out;
}

// Reads one document holding a T (whitespace around it allowed).
template <JsonCodable T>
JsonResult<T> from_json(std::string_view text) {
  JsonReader r(text);
  T value{};
  if (JsonCodec<T>::read(r, value) && r.finish()) return JsonResult<T>(std::move(value));
  return JsonResult<T>(r.error());
}

template <JsonCodable T>
JsonResult<T> from_json(std::span<const uint8_t> bytes) {
  return from_json<T>(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace qel
