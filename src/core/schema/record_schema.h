#pragma once
// Field tables: the one description of a record that drives its JSON form,
// its CBOR form and its debug text.
//
// A record is a plain struct; next to it a specialisation of RecordSchema
// lists its fields in declaration order:
//
//   struct TokenUsage {
//     uint32_t input_tokens = 0;
//     uint32_t output_tokens = 0;
//     std::vector<std::string> tags;
//     std::optional<double> cost_usd;
//   };
//
//   template <>
//   struct RecordSchema<TokenUsage> {
//     static constexpr std::string_view name = "TokenUsage";
//     static const auto& fields() {
//       static const auto f = std::make_tuple(
//           field("input_tokens", &TokenUsage::input_tokens),   // required
//           field("output_tokens", &TokenUsage::output_tokens).or_default(7),
//           field("tags", &TokenUsage::tags).written_when_present(),
//           field("cost_usd", &TokenUsage::cost_usd));          // optional
//       return f;
//     }
//   };
//
// Each field names its key (JSON key and CBOR key), its member and how a
// reader settles it when it is not given:
//   required   (the default for a non-optional member) object form: missing
//              key fails "missing field `key`"; array form: the element
//              must be there.
//   optional   (the default for a std::optional member) object form: a
//              missing key or null is absent; array form: the element must
//              be there, null standing for absent.
//   or_default(v)  missing key, or an array ending before the element,
//              gives v (T{} when no value is passed); null is still refused
//              unless the member is itself a std::optional.
//   written_when_present()  the writer leaves the key out while the member
//              is absent (an empty std::optional, an empty list or map);
//              implies or_default() with the empty value.
//   shown_as("type_")  the declared name used by debug text when it
//              differs from the key (the member `type_` keyed "type").
//
// Optional members of RecordSchema:
//   static constexpr std::string_view expecting = "struct variant A::B";
//       replaces "struct " + name in "invalid type" / "invalid length"
//       messages.
//
// Drivers: to_json / from_json (json_codec.h), to_cbor (cbor_codec.h) and
// any further one (debug text) walk the table with for_each_field. A type
// that is not a table-driven record (a tagged union, a record written as a
// list) plugs in by specialising JsonCodec / CborCodec for itself; tables
// that hold such a type then use it like any other value.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace qel {

// Specialised next to each table-driven record.
template <class R>
struct RecordSchema;

enum class FieldPresence : uint8_t { Required, Optional, Defaulted };

template <class T>
inline constexpr bool is_std_optional_v = false;
template <class T>
inline constexpr bool is_std_optional_v<std::optional<T>> = true;

// Whether a value counts as absent for written_when_present().
template <class T>
bool field_value_absent(const T& value) {
  if constexpr (is_std_optional_v<T>) {
    return !value.has_value();
  } else if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return false;
  }
}

template <class R, class T>
struct Field {
  using Record = R;
  using Type = T;

  std::string_view key;   // JSON and CBOR key
  std::string_view name;  // declared name (debug text)
  T R::*member;
  FieldPresence presence;
  T fallback{};  // the value a missing field takes when presence is Defaulted
  bool skip_when_absent = false;

  const T& get(const R& record) const { return record.*member; }
  T& get(R& record) const { return record.*member; }

  Field or_default(T value = T{}) const {
    Field f = *this;
    f.presence = FieldPresence::Defaulted;
    f.fallback = std::move(value);
    return f;
  }
  Field written_when_present() const {
    Field f = presence == FieldPresence::Defaulted ? *this : or_default();
    f.skip_when_absent = true;
    return f;
  }
  Field shown_as(std::string_view declared_name) const {
    Field f = *this;
    f.name = declared_name;
    return f;
  }
};

template <class R, class T>
Field<R, T> field(std::string_view key, T R::*member) {
  return Field<R, T>{key, key, member,
                     is_std_optional_v<T> ? FieldPresence::Optional
                                          : FieldPresence::Required};
}

template <class R>
concept SchemaRecord = requires {
  { RecordSchema<R>::name } -> std::convertible_to<std::string_view>;
  RecordSchema<R>::fields();
};

template <SchemaRecord R>
inline constexpr std::size_t field_count_v =
    std::tuple_size_v<std::remove_cvref_t<decltype(RecordSchema<R>::fields())>>;

// Calls fn(field) for every field of R in declaration order.
template <SchemaRecord R, class Fn>
void for_each_field(Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(f), ...); }, RecordSchema<R>::fields());
}

// Calls fn(field) in declaration order until it returns false; returns
// false when it did.
template <SchemaRecord R, class Fn>
bool for_each_field_while(Fn&& fn) {
  return std::apply([&](const auto&... f) { return (fn(f) && ...); },
                    RecordSchema<R>::fields());
}

// "struct Name", or the record's own `expecting` text.
template <SchemaRecord R>
std::string_view record_expecting() {
  if constexpr (requires { RecordSchema<R>::expecting; }) {
    return RecordSchema<R>::expecting;
  } else {
    static const std::string text = "struct " + std::string(RecordSchema<R>::name);
    return text;
  }
}

}  // namespace qel
