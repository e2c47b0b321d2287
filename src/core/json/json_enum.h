#pragma once
// JSON form of the enumerations described by an EnumTraits table.
//
// Written as the variant's snake_case text ("read_only"). Read from that
// string, or from an object whose one key is the text and whose value is
// null ({"read_only": null}). Errors:
//   unknown text      "unknown variant `x`, expected one of `a`, `b`, `c`"
//                     (one variant: "`a`"; two: "`a` or `b`")
//   {"a": 1}          "invalid type: integer `1`, expected unit"
//   {} / {"a":null,"b":null} / 3 / null / true / [..]   "expected value"
//   {1: null}         "invalid type: integer `1`, expected variant identifier"
// Enumerations whose variants carry data read the tag with
// JsonReader::begin_variant and their payload themselves, using
// expected_variants() for the unknown-variant text.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/enums/enum_table.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

namespace qel {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_variants(std::span<const std::string_view> names);

template <TabledEnum E>
const std::string& enum_expected_variants() {
  static const std::string text = [] {
    const auto& vs = EnumTraits<E>::variants;
    std::array<std::string_view, std::tuple_size_v<std::remove_cvref_t<decltype(vs)>>> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = vs[i].snake;
    return expected_variants(names);
  }();
  return text;
}

template <TabledEnum E>
void write_enum(JsonWriter& w, E value) {
  w.string(snake_name(value));
}

template <TabledEnum E>
bool read_enum(JsonReader& r, E& out) {
  std::string_view name;
  bool object_form = false;
  if (!r.begin_variant(name, object_form)) return false;
  const auto value = enum_from_snake<E>(name);
  if (!value) return r.fail_unknown_variant(name, enum_expected_variants<E>());
  if (object_form && !(r.read_unit() && r.end_variant(true))) return false;
  out = *value;
  return true;
}

}  // namespace qel
