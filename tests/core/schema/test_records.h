/*
 * Gives the schema tests a set of plain structs and, in namespace qel, the specialisations that
 * describe them. RecordSchema::fields() returns a tuple pairing text keys with member pointers,
 * and modifiers such as or_default and written_when_present adjust single fields. Point has no
 * such table: its JsonCodec reads and writes it by hand, and Shape brings it into a table-driven
 * record. Only the member pointers tie a struct to its table, so a member added to a struct stays
 * out of the table until it is listed there.
 */
#pragma once
// Small records used by the schema tests and nothing else.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/cid/cid.h"
#include "core/enums/enum_table.h"
#include "core/json/json_value.h"
#include "core/schema/cbor_codec.h"
#include "core/schema/cid_codec.h"
#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel::schema_test {

enum class Tier : uint8_t { Hot, Warm, Cold, Archive };

// Five fields covering the three reading kinds, with a default in the
// middle so that array-form lengths are visible.
struct Small {
  std::string a;
  std::optional<std::string> b;
  std::vector<uint32_t> c;
  std::optional<int64_t> d;
  // The 7 is repeated in or_default(7) in the table for Small. The two are separate values, so
  // change them together, or a fresh Small and one read without e will differ.
  uint64_t e = 7;
  bool operator==(const Small&) const = default;
};

struct Inner {
  std::string name;
  std::optional<uint32_t> count;
  bool operator==(const Inner&) const = default;
};

// One field of each value kind.
struct Sample {
  std::string type_;
  uint32_t version = 0;
  std::optional<std::string> label;
  std::vector<Inner> items;
  Tier tier = Tier::Hot;
  uint32_t buffer = 256;
  float ratio = 0;
  double cost = 0;
  int32_t delta = 0;
  uint8_t small = 0;
  std::map<std::string, JsonValue> metadata;
  std::optional<JsonValue> extra;
  JsonValue payload;
  std::optional<Inner> nested;
  std::vector<std::string> chain;
  // The braces zero all 32 bytes; without them a default-made Sample would hold indeterminate
  // bytes and comparing two of them would mean nothing.
  std::array<uint8_t, 32> root{};
  Cid cid;
  std::optional<Cid> summary_cid;
  std::vector<uint8_t> bytes;
  bool flag = false;
  // Comparison is member by member, so a NaN in ratio or cost makes a Sample unequal even to its
  // own copy.
  bool operator==(const Sample&) const = default;
};

struct Outer {
  Small s;
  std::vector<Small> list;
  bool operator==(const Outer&) const = default;
};

// A value with a hand-written JSON form (a list of two numbers), used as a
// field of a table-driven record.
struct Point {
  int64_t x = 0;
  int64_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Shape {
  std::string label;
  Point at;
  std::optional<Point> to;
  bool operator==(const Shape&) const = default;
};

// Every field has a default and is written only when present.
struct Filter {
  // The optional keeps no list apart from an empty list, while entities has just the empty vector
  // for both.
  std::optional<std::vector<Tier>> tiers;
  std::vector<std::string> entities;
  std::optional<uint64_t> max_packets;
  bool operator==(const Filter&) const = default;
};

struct Single {
  uint32_t only = 0;
  bool operator==(const Single&) const = default;
};

}  // namespace qel::schema_test

namespace qel {

template <>
struct EnumTraits<schema_test::Tier> {
  static constexpr std::string_view type_name = "Tier";
  // A row ties an enumerator to two spellings that differ in case, such as "hot" and "Hot". The
  // size is written out, so a fifth enumerator needs a row and a larger size.
  static constexpr std::array<EnumVariant<schema_test::Tier>, 4> variants{{
      {schema_test::Tier::Hot, "hot", "Hot"},
      {schema_test::Tier::Warm, "warm", "Warm"},
      {schema_test::Tier::Cold, "cold", "Cold"},
      {schema_test::Tier::Archive, "archive", "Archive"},
  }};
};

template <>
struct RecordSchema<schema_test::Small> {
  using R = schema_test::Small;
  static constexpr std::string_view name = "Small";
  static const auto& fields() {
    // The local static is built on the first call and later calls return the same tuple, so the
    // reference stays good. Entry order matters: an array form has no keys, and position alone
    // tells a from b.
    static const auto f = std::make_tuple(  //
        field("a", &R::a),                  //
        field("b", &R::b),                  //
        field("c", &R::c).or_default(),     //
        field("d", &R::d),                  //
        field("e", &R::e).or_default(7));
    return f;
  }
};

template <>
struct RecordSchema<schema_test::Inner> {
  using R = schema_test::Inner;
  static constexpr std::string_view name = "Inner";
  static const auto& fields() {
    static const auto f = std::make_tuple(field("name", &R::name), field("count", &R::count));
    return f;
  }
};

template <>
struct RecordSchema<schema_test::Sample> {
  using R = schema_test::Sample;
  static constexpr std::string_view name = "Sample";
  static const auto& fields() {
    // The key need not match the member: type_ is keyed "type" and carries "type_" through
    // shown_as. The 256 for buffer has to agree with the member's initialiser. Of the optional
    // members, nested alone is marked written_when_present; label, extra and summary_cid are not.
    static const auto f = std::make_tuple(
        field("type", &R::type_).shown_as("type_"),
        field("version", &R::version),
        field("label", &R::label),
        field("items", &R::items),
        field("tier", &R::tier),
        field("buffer", &R::buffer).or_default(256),
        field("ratio", &R::ratio),
        field("cost", &R::cost),
        field("delta", &R::delta),
        field("small", &R::small),
        field("metadata", &R::metadata),
        field("extra", &R::extra),
        field("payload", &R::payload),
        field("nested", &R::nested).written_when_present(),
        field("chain", &R::chain).written_when_present(),
        field("root", &R::root),
        field("cid", &R::cid),
        field("summary_cid", &R::summary_cid),
        field("bytes", &R::bytes),
        field("flag", &R::flag));
    return f;
  }
};

template <>
struct RecordSchema<schema_test::Outer> {
  using R = schema_test::Outer;
  static constexpr std::string_view name = "Outer";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(field("s", &R::s), field("list", &R::list).or_default());
    return f;
  }
};

template <>
struct JsonCodec<schema_test::Point> {
  static void write(JsonWriter& w, const schema_test::Point& p) {
    // x goes first because read assigns by position: Point{3, -4} becomes [3,-4].
    w.begin_array();
    w.i64(p.x);
    w.i64(p.y);
    w.end_array();
  }
  // Asks for an element before each number so that a short list gets its own message: [] fails
  // with length 0 and [3] with length 1. By then [3] has already stored 3 in p.x, so p may be half
  // filled after a failure. end_fixed_array closes the list after y.
  static bool read(JsonReader& r, schema_test::Point& p) {
    bool more = false;
    if (!r.begin_array("a point")) return false;
    if (!r.next_element(more)) return false;
    if (!more) return r.fail("invalid length 0, expected a point");
    if (!r.read_i64(p.x) || !r.next_element(more)) return false;
    if (!more) return r.fail("invalid length 1, expected a point");
    return r.read_i64(p.y) && r.end_fixed_array();
  }
};

template <>
struct RecordSchema<schema_test::Shape> {
  using R = schema_test::Shape;
  static constexpr std::string_view name = "Shape";
  static const auto& fields() {
    static const auto f = std::make_tuple(field("label", &R::label), field("at", &R::at),
                                          field("to", &R::to));
    return f;
  }
};

template <>
struct RecordSchema<schema_test::Filter> {
  using R = schema_test::Filter;
  static constexpr std::string_view name = "Filter";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(field("tiers", &R::tiers).written_when_present(),
                        field("entities", &R::entities).written_when_present(),
                        field("max_packets", &R::max_packets).written_when_present());
    return f;
  }
};

template <>
struct RecordSchema<schema_test::Single> {
  using R = schema_test::Single;
  static constexpr std::string_view name = "Single";
  // The text names Signal::Single, which cannot be put together from name, so it is spelled out
  // here.
  static constexpr std::string_view expecting = "struct variant Signal::Single";
  static const auto& fields() {
    static const auto f = std::make_tuple(field("only", &R::only));
    return f;
  }
};

}  // namespace qel
