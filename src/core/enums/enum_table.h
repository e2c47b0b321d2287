#pragma once
// One table per enumeration: its variants in declaration order, each with the
// snake_case text used by JSON, CBOR, messages and policy names, and the
// PascalCase variant name used by debug text and audit hashes. Every codec
// and display function reads the table, so the texts cannot drift apart.
//
//   enum class MemoryTier : uint8_t { Hot, Warm, Cold, Archive };
//   template <> struct EnumTraits<MemoryTier> {
//     static constexpr std::string_view type_name = "MemoryTier";
//     static constexpr std::array<EnumVariant<MemoryTier>, 4> variants{{
//         {MemoryTier::Hot, "hot", "Hot"}, ...}};
//   };
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace qel {

template <class E>
struct EnumVariant {
  E value;
  std::string_view snake;   // JSON, CBOR and display text
  std::string_view pascal;  // debug text (variant name)
};

template <class E>
struct EnumTraits;  // specialised next to each enumeration

template <class E>
concept TabledEnum = requires {
  EnumTraits<E>::type_name;
  EnumTraits<E>::variants;
};

template <TabledEnum E>
constexpr const EnumVariant<E>& enum_variant(E value) {
  const auto& vs = EnumTraits<E>::variants;
  // Tables list the enumerators in declaration order, so the underlying
  // value is the row; the scan only serves a table that is not laid out so.
  const auto row = static_cast<std::size_t>(value);
  if (row < vs.size() && vs[row].value == value) return vs[row];
  for (const auto& v : vs)
    if (v.value == value) return v;
  return vs[0];  // unreachable for a valid enumerator
}

template <TabledEnum E>
constexpr std::string_view snake_name(E value) {
  return enum_variant(value).snake;
}

template <TabledEnum E>
constexpr std::string_view pascal_name(E value) {
  return enum_variant(value).pascal;
}

template <TabledEnum E>
constexpr std::optional<E> enum_from_snake(std::string_view text) {
  for (const auto& v : EnumTraits<E>::variants)
    if (v.snake == text) return v.value;
  return std::nullopt;
}

}  // namespace qel
