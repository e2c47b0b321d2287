/*
 * Checks how floating-point numbers become JSON text and how JsonWriter joins values into a
 * document. The float tests compare whole texts for both widths and then look at the digits and
 * exponent underneath. The writer tests build one document call by call and another from a
 * JsonValue, and both compare the complete output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/json_float.h"
#include "core/json/json_writer.h"

namespace qel {
namespace {

struct FloatCase {
  double value;
  const char* as_f32;  // nullptr: not a float32 case
  const char* as_f64;
};

std::string f32_text(float v) {
  std::string out;
  append_json_f32(out, v);
  return out;
}

std::string f64_text(double v) {
  std::string out;
  append_json_f64(out, v);
  return out;
}

TEST(JsonFloat, TextsByWidth) {
  const double inf = std::numeric_limits<double>::infinity();
  // The two widths change to exponent form at different sizes: 1e13 is already "1e+13" as float32,
  // while float64 stays plain up to 1e15. At the small end 1e-6 is plain for float32 only. Values
  // that are not finite become null.
  const FloatCase cases[] = {
      {0.1, "0.1", "0.1"},
      {1e20, "1e+20", "1e+20"},
      {1.5e-7, "1.5e-7", "1.5e-7"},
      {1e-6, "0.000001", "1e-6"},
      {1e13, "1e+13", "10000000000000.0"},
      {1e12, "1000000000000.0", "1000000000000.0"},
      {1e-5, "0.00001", "0.00001"},
      {1e-7, "1e-7", "1e-7"},
      {1e15, "1e+15", "1000000000000000.0"},
      {1e16, "1e+16", "1e+16"},
      {1.5e300, nullptr, "1.5e+300"},
      {5e-324, nullptr, "5e-324"},
      {0.0, "0.0", "0.0"},
      {-0.0, "-0.0", "-0.0"},
      {100.0, "100.0", "100.0"},
      {0.5, "0.5", "0.5"},
      {123.45, "123.45", "123.45"},
      {1200.0, "1200.0", "1200.0"},
      {-2.5, "-2.5", "-2.5"},
      {-1.25e-9, "-1.25e-9", "-1.25e-9"},
      {1.0 / 3.0, "0.33333334", "0.3333333333333333"},
      {1.7976931348623157e308, nullptr, "1.7976931348623157e+308"},
      {std::nan(""), "null", "null"},
      {inf, "null", "null"},
      {-inf, "null", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.as_f64);
    // A value such as 1.5e300 does not fit a float, and converting it would be undefined
    // behaviour, so those rows skip the narrow check.
    if (c.as_f32) {
      EXPECT_EQ(f32_text(static_cast<float>(c.value)), c.as_f32);
    }
    EXPECT_EQ(f64_text(c.value), c.as_f64);
  }
}

TEST(JsonFloat, ShortestDigitsAreTakenAtTheValuesOwnPrecision) {
  const DecimalDigits f = shortest_digits(0.1f);
  EXPECT_EQ(std::string(f.digits, f.length), "1");
  EXPECT_EQ(f.exponent, -1);
  // Widening 0.1f keeps its binary value, which is not the double nearest to 0.1, so 17 digits are
  // needed.
  const DecimalDigits d = shortest_digits(static_cast<double>(0.1f));
  EXPECT_EQ(std::string(d.digits, d.length), "10000000149011612");
  EXPECT_EQ(d.exponent, -1);
  const DecimalDigits n = shortest_digits(-123.0);
  EXPECT_TRUE(n.negative);
  EXPECT_EQ(std::string(n.digits, n.length), "123");
  // The exponent belongs to the first digit: 123 with exponent 2 means 1.23 times 10 to the power
  // 2.
  EXPECT_EQ(n.exponent, 2);
}

TEST(JsonWriter, WritesCompactStructureWithCommas) {
  // The existing text must survive, since the writer appends to the string, and no comma may
  // follow it.
  std::string out = "prefix:";
  JsonWriter w(out);
  w.begin_object();
  w.key("n");
  w.u64(3);
  w.key("xs");
  w.begin_array();
  w.f64(0.5);
  w.null();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.i64(-7);
  w.end_array();
  w.end_array();
  w.key("f");
  w.f32(std::numeric_limits<float>::quiet_NaN());
  w.key("b");
  w.boolean(false);
  w.end_object();
  EXPECT_EQ(out, R"(prefix:{"n":3,"xs":[0.5,null,{},[-7]],"f":null,"b":false})");
}

// Byte order puts "B" (0x42) before "a" (0x61), and "z" before a key that starts with 0xc3. The
// float 1.0 keeps its fraction while the integer 1 has none.
TEST(JsonWriter, FreeFormValuesKeepKindsAndSortKeysByBytes) {
  JsonValue v = JsonValue::object();
  v["b"] = 1;
  v["a"] = JsonValue::array({1.0, -2, 18446744073709551615ULL, "x", nullptr, true});
  v["B"] = JsonValue::object({{"z", 0.1}, {"\xc3\xa9", -0.0}});
  std::string out;
  JsonWriter(out).value(v);
  EXPECT_EQ(out,
            "{\"B\":{\"z\":0.1,\"\xc3\xa9\":-0.0},\"a\":[1.0,-2,18446744073709551615,\"x\",null,"
            "true],\"b\":1}");
}

}  // namespace
}  // namespace qel
