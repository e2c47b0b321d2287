/*
 * Checks that an enumeration can be read from a JSON string or from an object whose single key
 * maps to null, and that it is written back as a plain string. Small enums get EnumTraits
 * specializations that pair their values with JSON names. read_text then takes input through
 * read_enum, finish and write_enum, and returns either the JSON or the error text, so one string
 * comparison covers both results. The nesting test drives a JsonReader by hand, because it has to
 * stop inside open arrays.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "core/json/json_enum.h"

namespace qel {
namespace test_enums {

// The enums have four, two and one variants because the error text words its list differently for
// each of these counts.
enum class Tier : uint8_t { Hot, Warm, Cold, Archive };
enum class Pair : uint8_t { Left, Right };
enum class Only : uint8_t { One };

}  // namespace test_enums

// A specialization must be declared before the first use that would instantiate it, so these stand
// above the tests. They sit in qel, outside test_enums, because that is where the template lives.
template <>
struct EnumTraits<test_enums::Tier> {
  static constexpr std::string_view type_name = "Tier";
  // The order here is the order in which error messages list the names. The second field is the
  // accepted spelling; "Hot" from the third field is refused as an unknown variant.
  static constexpr std::array<EnumVariant<test_enums::Tier>, 4> variants{{
      {test_enums::Tier::Hot, "hot", "Hot"},
      {test_enums::Tier::Warm, "warm", "Warm"},
      {test_enums::Tier::Cold, "cold", "Cold"},
      {test_enums::Tier::Archive, "archive", "Archive"},
  }};
};

template <>
struct EnumTraits<test_enums::Pair> {
  static constexpr std::string_view type_name = "Pair";
  static constexpr std::array<EnumVariant<test_enums::Pair>, 2> variants{{
      {test_enums::Pair::Left, "left", "Left"},
      {test_enums::Pair::Right, "right", "Right"},
  }};
};

template <>
struct EnumTraits<test_enums::Only> {
  static constexpr std::string_view type_name = "Only";
  static constexpr std::array<EnumVariant<test_enums::Only>, 1> variants{{
      {test_enums::Only::One, "one", "One"},
  }};
};

namespace {

using test_enums::Tier;

template <class E>
std::string read_text(std::string_view input) {
  JsonReader r(input);
  E value{};
  // finish runs only after a successful read and turns leftover text into an error, as in `"hot"
  // x`, which fails at column 7.
  if (!read_enum(r, value) || !r.finish()) return r.error().to_string();
  std::string out;
  JsonWriter w(out);
  write_enum(w, value);
  return out;
}

TEST(JsonEnum, ReadsStringAndObjectForms) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Columns count bytes up to the point where reading stopped. In `{"cold":null,"hot":null}` the
  // first pair ends at byte 12, so the comma at byte 13 is refused: the object form takes exactly
  // one key.
  const Case cases[] = {
      {"\"hot\"", "\"hot\""},
      {" \"archive\" ", "\"archive\""},
      {"\"h\\u006ft\"", "\"hot\""},
      {"{\"cold\":null}", "\"cold\""},
      {"{ \"warm\" : null }", "\"warm\""},
      {"\"Hot\"", "unknown variant `Hot`, expected one of `hot`, `warm`, `cold`, `archive` "
                  "at line 1 column 5"},
      {"{\"tepid\":null}", "unknown variant `tepid`, expected one of `hot`, `warm`, `cold`, "
                           "`archive` at line 1 column 8"},
      {"{\"cold\":1}", "invalid type: integer `1`, expected unit at line 1 column 9"},
      {"{\"cold\":\"x\"}", "invalid type: string \"x\", expected unit at line 1 column 11"},
      {"{\"cold\":null,\"hot\":null}", "expected value at line 1 column 13"},
      {"{}", "expected value at line 1 column 2"},
      {"{1:null}", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      {"{\"hot\" null}", "expected `:` at line 1 column 8"},
      {"{\"hot\":null", "EOF while parsing an object at line 1 column 11"},
      {"{\"hot\"", "EOF while parsing an object at line 1 column 6"},
      {"{", "EOF while parsing a value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"3", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"true", "expected value at line 1 column 1"},
      {"[\"hot\"]", "expected value at line 1 column 1"},
      {"\"hot\" x", "trailing characters at line 1 column 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_text<Tier>(c.input), c.expected) << c.input;
}

TEST(JsonEnum, VariantListsByCount) {
  EXPECT_EQ(read_text<test_enums::Only>("\"two\""),
            "unknown variant `two`, expected `one` at line 1 column 5");
  EXPECT_EQ(read_text<test_enums::Pair>("\"up\""),
            "unknown variant `up`, expected `left` or `right` at line 1 column 4");
  EXPECT_EQ(enum_expected_variants<Tier>(), "one of `hot`, `warm`, `cold`, `archive`");
}

TEST(JsonEnum, NestedObjectFormCountsOneLevel) {
  std::string doc;
  for (int i = 0; i < 126; ++i) doc += "[";
  doc += "{\"hot\":null}";
  for (int i = 0; i < 126; ++i) doc += "]";
  // 126 arrays and the enumeration's object make 127 levels.
  JsonReader r(doc);
  // next_element has to report an element before its value is read, so the reader ends up just in
  // front of the object with 126 arrays open.
  for (int i = 0; i < 126; ++i) {
    bool more = false;
    ASSERT_TRUE(r.begin_array("a sequence"));
    ASSERT_TRUE(r.next_element(more) && more);
  }
  Tier t{};
  ASSERT_TRUE(read_enum(r, t)) << r.error().to_string();
  EXPECT_EQ(t, Tier::Hot);

  // One more array makes 127 open levels, so the object would be level 128 and is refused.
  const std::string deeper_doc = "[" + doc + "]";
  JsonReader deeper(deeper_doc);
  for (int i = 0; i < 127; ++i) {
    bool more = false;
    ASSERT_TRUE(deeper.begin_array("a sequence"));
    ASSERT_TRUE(deeper.next_element(more) && more);
  }
  EXPECT_FALSE(read_enum(deeper, t));
  EXPECT_EQ(deeper.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace qel
