/*
 * Checks json_values_equal on pairs of values, above all numbers: an integer never equals a
 * floating-point number, even at the same value, while signed and unsigned integers are compared
 * by value. The rule also holds inside arrays and objects.
 */
#include "core/records/memory/json_value_equality.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace qel {
namespace {

TEST(JsonValuesEqual, NumbersCompareOnlyWithinTheirKind) {
  // The pair 18446744073709551615 and -1 has the same 64 bits, so a comparison that merely cast
  // one side would call them equal. Key order in an object doesn't matter, but a key with a null
  // value still counts as an extra key.
  const struct {
    JsonValue a;
    JsonValue b;
    bool equal;
  } cases[] = {
      {JsonValue::parse("1"), JsonValue::parse("1.0"), false},
      {JsonValue::parse("1"), JsonValue::parse("1"), true},
      {JsonValue(1), JsonValue::parse("1"), true},  // signed and unsigned holders of 1
      {JsonValue(uint64_t{1}), JsonValue(int64_t{1}), true},
      {JsonValue::parse("-1"), JsonValue::parse("-1.0"), false},
      {JsonValue::parse("-1"), JsonValue(-1), true},
      {JsonValue::parse("1.5"), JsonValue::parse("15e-1"), true},
      {JsonValue::parse("0.0"), JsonValue::parse("-0.0"), true},
      {JsonValue::parse("18446744073709551615"), JsonValue::parse("-1"), false},
      {JsonValue::parse("2"), JsonValue::parse("3"), false},
      {nullptr, nullptr, true},
      {nullptr, false, false},
      {true, true, true},
      {"a", "a", true},
      {"a", "b", false},
      {JsonValue::parse("[1,[2]]"), JsonValue::parse("[1,[2]]"), true},
      {JsonValue::parse("[1,[2]]"), JsonValue::parse("[1,[2.0]]"), false},
      {JsonValue::parse("[1]"), JsonValue::parse("[1,1]"), false},
      {JsonValue::parse(R"({"a":1,"b":[true]})"), JsonValue::parse(R"({"b":[true],"a":1})"), true},
      {JsonValue::parse(R"({"a":1})"), JsonValue::parse(R"({"a":1.0})"), false},
      {JsonValue::parse(R"({"a":1})"), JsonValue::parse(R"({"b":1})"), false},
      {JsonValue::parse(R"({"a":1})"), JsonValue::parse(R"({"a":1,"b":null})"), false},
      {JsonValue::parse("{}"), JsonValue::parse("[]"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_values_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
    // Swapping the sides catches a check that looks only at the keys or the number kind of its
    // first argument.
    EXPECT_EQ(json_values_equal(c.b, c.a), c.equal) << c.b.dump() << " vs " << c.a.dump();
  }
}

}  // namespace
}  // namespace qel
