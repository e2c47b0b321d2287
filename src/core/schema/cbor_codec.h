#pragma once
// CBOR values by C++ type, and the table-driven record encoder.
//
// CborCodec<T>::write(CborWriter&, const T&) appends the CBOR data item of
// one value. A record is a definite-length map of every field (none is ever
// left out, written_when_present() only concerns JSON), keyed by the field's
// key text in declaration order. Integers by sign, floats by the writer's
// shortest exact precision, absent optionals as null, enumerations as their
// snake_case text, lists (lists of bytes and 32-byte roots included) as
// arrays, maps of text in ascending byte order, free-form JSON as the
// writer's json(). cid_codec.h adds Cid (an untagged byte string).
// A type with a hand-written CBOR form specialises CborCodec itself.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cbor/cbor_writer.h"
#include "core/enums/enum_table.h"
#include "core/json/json_value.h"
#include "core/schema/record_schema.h"

namespace qel {

template <class T>
struct CborCodec;  // specialised per value type

template <>
struct CborCodec<bool> {
  static void write(CborWriter& w, bool v) { w.boolean(v); }
};
template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
struct CborCodec<T> {
  static void write(CborWriter& w, T v) { w.unsigned_int(v); }
};
template <std::signed_integral T>
struct CborCodec<T> {
  static void write(CborWriter& w, T v) { w.signed_int(v); }
};
template <>
struct CborCodec<float> {
  static void write(CborWriter& w, float v) { w.float32(v); }
};
template <>
struct CborCodec<double> {
  static void write(CborWriter& w, double v) { w.float64(v); }
};
template <>
struct CborCodec<std::string> {
  static void write(CborWriter& w, const std::string& v) { w.text(v); }
};
template <>
struct CborCodec<JsonValue> {
  static void write(CborWriter& w, const JsonValue& v) { w.json(v); }
};
// The CBOR text items of an enumeration's snake_case names, encoded once
// per enumeration like the field keys below.
template <TabledEnum E>
class EncodedEnumNames {
 public:
  static const EncodedEnumNames& get() {
    static const EncodedEnumNames names;
    return names;
  }
  [[gnu::always_inline]] void write(CborWriter& w, E value) const {
    const EnumVariant<E>& variant = enum_variant(value);
    const auto row = static_cast<std::size_t>(&variant - EnumTraits<E>::variants.data());
    if (const auto& item = items_[row]) {
      w.raw(*item);
    } else {
      w.text(variant.snake);  // too long to keep pre-encoded
    }
  }

 private:
  EncodedEnumNames() {
    for (std::size_t row = 0; row < items_.size(); ++row)
      items_[row] = CborWriter::short_text(EnumTraits<E>::variants[row].snake);
  }

  std::array<std::optional<CborWriter::ShortItems>, EnumTraits<E>::variants.size()> items_;
};

template <TabledEnum E>
struct CborCodec<E> {
  static void write(CborWriter& w, E v) { EncodedEnumNames<E>::get().write(w, v); }
};

template <class T>
struct CborCodec<std::optional<T>> {
  static void write(CborWriter& w, const std::optional<T>& v) {
    if (v) {
      CborCodec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T>
struct CborCodec<std::vector<T>> {
  static void write(CborWriter& w, const std::vector<T>& v) {
    w.array_header(v.size());
    for (const auto& e : v) CborCodec<T>::write(w, e);
  }
};

template <class T, std::size_t N>
struct CborCodec<std::array<T, N>> {
  static void write(CborWriter& w, const std::array<T, N>& v) {
    w.array_header(N);
    for (const auto& e : v) CborCodec<T>::write(w, e);
  }
};

template <class T>
struct CborCodec<std::map<std::string, T>> {
  static void write(CborWriter& w, const std::map<std::string, T>& v) {
    w.map_header(v.size());
    for (const auto& [k, e] : v) {
      w.text(k);
      CborCodec<T>::write(w, e);
    }
  }
};

// The CBOR text items of a record's field keys, in field order. The tables
// never change, so each record type encodes its keys once and every record
// written copies them whole instead of encoding each key again.
template <SchemaRecord R>
class EncodedFieldKeys {
 public:
  static const EncodedFieldKeys& get() {
    static const EncodedFieldKeys keys;
    return keys;
  }
  // Writes the key of field `i`, whose text is `key`.
  [[gnu::always_inline]] void write(CborWriter& w, std::size_t i, std::string_view key) const {
    if (const auto& item = items_[i]) {
      w.raw(*item);
    } else {
      w.text(key);  // too long to keep pre-encoded
    }
  }

 private:
  EncodedFieldKeys() {
    std::size_t i = 0;
    for_each_field<R>([&](const auto& f) { items_[i++] = CborWriter::short_text(f.key); });
  }

  std::array<std::optional<CborWriter::ShortItems>, field_count_v<R>> items_;
};

template <SchemaRecord R>
struct CborCodec<R> {
  static void write(CborWriter& w, const R& record) {
    const auto& keys = EncodedFieldKeys<R>::get();
    w.map_header(field_count_v<R>);
    std::size_t i = 0;
    for_each_field<R>([&](const auto& f) {
      using T = typename std::remove_cvref_t<decltype(f)>::Type;
      keys.write(w, i++, f.key);
      CborCodec<T>::write(w, f.get(record));
    });
  }
};

// Appends the CBOR encoding of a value (a record: its map) to `out`.
template <class T>
void to_cbor(const T& value, std::vector<uint8_t>& out) {
  CborWriter w(out);
  CborCodec<T>::write(w, value);
}

}  // namespace qel
