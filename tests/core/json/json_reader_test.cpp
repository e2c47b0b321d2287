/*
 * Exercises JsonReader on whole documents and on single typed reads, comparing exact error texts
 * with their positions. The syntax tables run through both read_value and skip_value, which must
 * agree on the outcome, while the depth tests show where the two differ. Typed reads go through
 * one template that turns the result into text, so a table can mix target types. The last tests
 * drive the reader step by step to check byte lists, error keeping and optional values.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

namespace qel {
namespace {

// "ok" or the error text of reading `input` with `read` and then finishing
// the document.
std::string outcome(std::string_view input, const std::function<bool(JsonReader&)>& read) {
  // A fresh reader is used per call, because an error stays with the reader once it is set. finish
  // is reached only when the read succeeded, so trailing text is reported only for a value that
  // was itself well formed.
  JsonReader r(input);
  if (read(r) && r.finish()) return "ok";
  return r.error().to_string();
}

// This and skip_value share one signature, so outcome can run the same input through either path.
// The value built here is dropped; only success or the error matters.
bool read_value(JsonReader& r) {
  JsonValue v;
  return r.read_value(v);
}

bool skip_value(JsonReader& r) { return r.skip_value(); }

struct SyntaxCase {
  std::string input;
  std::string error;
};

// The syntax messages and their positions: line from 1, column = bytes of
// the line consumed up to and including the byte where reading stopped.
const SyntaxCase kSyntaxCases[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"   ", "EOF while parsing a value at line 1 column 3"},
    {"[1,2", "EOF while parsing a list at line 1 column 4"},
    {"[", "EOF while parsing a list at line 1 column 1"},
    {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
    {"{", "EOF while parsing an object at line 1 column 1"},
    {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
    {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
    {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
    {"{\n", "EOF while parsing an object at line 2 column 0"},
    {"\"abc", "EOF while parsing a string at line 1 column 4"},
    {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
    {"[1,", "EOF while parsing a value at line 1 column 3"},
    {"{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    {"nul", "EOF while parsing a value at line 1 column 3"},
    {"nulx", "expected ident at line 1 column 4"},
    {"tru e", "expected ident at line 1 column 4"},
    {"[fals]", "expected ident at line 1 column 6"},
    {"x", "expected value at line 1 column 1"},
    {"[1,}", "expected value at line 1 column 4"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {"{\"a\":1,}", "trailing comma at line 1 column 8"},
    {"[\n1,\n]", "trailing comma at line 3 column 1"},
    {"\"\\x\"", "invalid escape at line 1 column 3"},
    {"01", "invalid number at line 1 column 2"},
    {"-", "EOF while parsing a value at line 1 column 1"},
    {"-a", "invalid number at line 1 column 2"},
    {"1.", "EOF while parsing a value at line 1 column 2"},
    {"1.e3", "invalid number at line 1 column 3"},
    {"1e", "EOF while parsing a value at line 1 column 2"},
    {"1e+x", "invalid number at line 1 column 4"},
    {"1e400", "number out of range at line 1 column 5"},
    {"[-1e400]", "number out of range at line 1 column 7"},
    {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
    {"\"\\ud800\\n\"", "lone leading surrogate in hex escape at line 1 column 9"},
    {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
    {"\"\\ud800\\u0041\"", "invalid unicode code point at line 1 column 13"},
    {"\"\\u12x4\"", "unexpected end of hex escape at line 1 column 6"},
    {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
    {"\"\xc3\"", "invalid unicode code point at line 1 column 3"},
    {"\"\xe0\x80\x80\"", "invalid unicode code point at line 1 column 3"},
    {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"},
    {"\"\xc3", "EOF while parsing a string at line 1 column 2"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
    {"1 2", "trailing characters at line 1 column 3"},
    {"{}\n\n  x", "trailing characters at line 3 column 3"},
    {"[]]", "trailing characters at line 1 column 3"},
};

TEST(JsonReader, SyntaxErrorsWithPositions) {
  for (const auto& c : kSyntaxCases) {
    EXPECT_EQ(outcome(c.input, read_value), c.error) << "read: " << c.input;
    EXPECT_EQ(outcome(c.input, skip_value), c.error) << "skip: " << c.input;
  }
}

TEST(JsonReader, WellFormedDocumentsAreAccepted) {
  // The edges here are "-0", an upper-case exponent with a plus sign, white space around tokens, a
  // surrogate pair, a raw 0x7f byte, and 1e-400, which is too small for a double but is not an
  // error.
  const char* docs[] = {
      "null", " true ", "false", "0", "-0", "1.5e-3", "1E+2", "\"\"", "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"",
      "[]", "{}", "[[],{}]", "\t{\"a\" : [1 , {\"b\":null}] }\r\n", "\"\\ud83d\\ude00\"",
      "\"\xf0\x9f\x98\x80\xc3\xa9\x7f\"", "1e-400",
  };
  for (const char* d : docs) {
    EXPECT_EQ(outcome(d, read_value), "ok") << d;
    EXPECT_EQ(outcome(d, skip_value), "ok") << d;
  }
}

// Gives depth opening brackets followed by as many closing ones, so the n-th bracket is at column
// n and an error column shows directly which level failed.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonReader, NestingLimit) {
  EXPECT_EQ(outcome(nested(127), read_value), "ok");
  EXPECT_EQ(outcome(nested(128), read_value),
            "recursion limit exceeded at line 1 column 128");
  // Objects count the same way: 127 levels of {"a": ... } hold, 128 fail.
  std::string deep_object;
  // Each level takes the five bytes `{"a":`, so the brace of level 128 is at column 127 * 5 + 1 =
  // 636, the column expected below.
  for (int i = 0; i < 128; ++i) deep_object += "{\"a\":";
  deep_object += "1" + std::string(128, '}');
  EXPECT_EQ(outcome(deep_object, read_value),
            "recursion limit exceeded at line 1 column " + std::to_string(127 * 5 + 1));
  // Cutting five bytes from the front and one from the back removes the outermost object. That
  // leaves 127 levels, the deepest nesting that read_value accepts.
  EXPECT_EQ(outcome(deep_object.substr(5, deep_object.size() - 6), read_value), "ok");
}

TEST(JsonReader, SkippingHasNoDepthLimitAndNoRecursion) {
  // A million levels is far beyond the 127 that read_value allows, and deep enough that one call
  // frame per level would exhaust a usual stack.
  constexpr std::size_t kDepth = 1'000'000;
  EXPECT_EQ(outcome(nested(kDepth), skip_value), "ok");
  std::string mixed;
  // Each round opens an object and a list, so half as many rounds reach the full depth while the
  // skipper has to remember which kind of bracket closes next.
  for (std::size_t i = 0; i < kDepth / 2; ++i) mixed += "{\"k\":[";
  std::string tail;
  for (std::size_t i = 0; i < kDepth / 2; ++i) tail += "]}";
  EXPECT_EQ(outcome(mixed + "1" + tail, skip_value), "ok");
  // Errors deep inside keep the same messages.
  EXPECT_EQ(outcome(std::string(kDepth, '['), skip_value),
            "EOF while parsing a list at line 1 column 1000000");
  // Without its first byte the tail starts with a closing brace while a list is still open. The
  // openers take 500000 * 6 bytes and the digit one more, so the brace is at column 3000002.
  EXPECT_EQ(outcome(mixed + "1" + tail.substr(1), skip_value),
            "expected `,` or `]` at line 1 column " + std::to_string(kDepth / 2 * 6 + 2));
}

TEST(JsonReader, FreeFormValues) {
  // Integers that fit 64 bits stay integers. 18446744073709551616 is one above the largest uint64
  // and -9223372036854775809 one below the smallest int64, so both become floats. An exponent
  // alone also makes a float, as 1e2 shows, while -0 is read as an integer and loses its sign.
  JsonReader r(R"({"b":1,"a":[1,-1,1.5,18446744073709551616,-9223372036854775809,"x",-0,1e2],"b":2})");
  JsonValue v;
  ASSERT_TRUE(r.read_value(v));
  ASSERT_TRUE(r.finish());
  EXPECT_TRUE(v["b"].is_number_unsigned());
  EXPECT_EQ(v["b"], 2);  // a repeated key keeps its last value
  const JsonValue& a = v["a"];
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_TRUE(a[1].is_number_integer() && !a[1].is_number_unsigned());
  EXPECT_TRUE(a[2].is_number_float());
  EXPECT_TRUE(a[3].is_number_float());
  EXPECT_TRUE(a[4].is_number_float());
  EXPECT_TRUE(a[6].is_number_integer());
  EXPECT_TRUE(a[7].is_number_float());
  std::string out;
  // Writing the value back shows the stored kinds as text: 1e2 comes out as 100.0 and -0 as 0, and
  // the repeated "b" appears once.
  JsonWriter(out).value(v);
  EXPECT_EQ(out,
            R"({"a":[1,-1,1.5,1.8446744073709552e+19,-9.223372036854776e+18,"x",0,100.0],"b":2})");
}

// Typed reads: "ok:<value>" or the error text.
struct TypedCase {
  std::string input;
  std::function<std::string(JsonReader&)> read;
  std::string expected;
};

// The member function is a template argument, so each instantiation is an ordinary function taking
// just the reader, which is the shape TypedCase stores.
template <class T, bool (JsonReader::*Read)(T&)>
std::string typed(JsonReader& r) {
  T v{};
  if (!(r.*Read)(v) || !r.finish()) return r.error().to_string();
  // bool has its own branch ahead of the numbers: it counts as an unsigned type, so it would
  // otherwise be written through u64.
  if constexpr (std::is_same_v<T, std::string>) {
    return "ok:" + v;
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "ok:true" : "ok:false";
  } else {
    std::string out;
    JsonWriter w(out);
    // The floating types must be tested before is_signed_v, which is also true for float and
    // double and would send them to i64.
    if constexpr (std::is_same_v<T, float>) {
      w.f32(v);
    } else if constexpr (std::is_same_v<T, double>) {
      w.f64(v);
    } else if constexpr (std::is_signed_v<T>) {
      w.i64(v);
    } else {
      w.u64(v);
    }
    return "ok:" + out;
  }
}

constexpr auto u8 = typed<uint8_t, &JsonReader::read_u8>;
constexpr auto u32 = typed<uint32_t, &JsonReader::read_u32>;
constexpr auto u64 = typed<uint64_t, &JsonReader::read_u64>;
constexpr auto i32 = typed<int32_t, &JsonReader::read_i32>;
constexpr auto i64 = typed<int64_t, &JsonReader::read_i64>;
constexpr auto f32 = typed<float, &JsonReader::read_f32>;
constexpr auto f64 = typed<double, &JsonReader::read_f64>;
constexpr auto boolean = typed<bool, &JsonReader::read_bool>;
constexpr auto text = typed<std::string, &JsonReader::read_string>;

TEST(JsonReader, TypedReads) {
  // A number with a fraction or exponent is a type error for an integer target even if its value
  // is whole, while an integer outside the range is a value error. For float32, 1e39 is a value
  // error because it still fits a double, but 1e400 fits neither and is out of range.
  // 3.4028235677973366e38 lies just below the rounding limit and gives the largest float32.
  // 16777217 is halfway between two float32 values and goes to the even one, 16777216.
  const TypedCase cases[] = {
      {"255", u8, "ok:255"},
      {"256", u8, "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"-0", u8, "ok:0"},
      {"4294967295", u32, "ok:4294967295"},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {" -1", u32, "invalid value: integer `-1`, expected u32 at line 1 column 3"},
      {"1.0", u32, "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
      {"1e2", u32, "invalid type: floating point `100.0`, expected u32 at line 1 column 3"},
      {"\"1\"", u32, "invalid type: string \"1\", expected u32 at line 1 column 3"},
      {"null", u32, "invalid type: null, expected u32 at line 1 column 4"},
      {"true", u32, "invalid type: boolean `true`, expected u32 at line 1 column 4"},
      {"[1]", u32, "invalid type: sequence, expected u32 at line 1 column 1"},
      {"{\"a\":1}", u32, "invalid type: map, expected u32 at line 1 column 1"},
      {"x", u32, "expected value at line 1 column 1"},
      {"1e999", u32, "number out of range at line 1 column 5"},
      {"18446744073709551615", u64, "ok:18446744073709551615"},
      {"18446744073709551616", u64,
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 20"},
      {"-2147483648", i32, "ok:-2147483648"},
      {"2147483648", i32, "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {"-9223372036854775808", i64, "ok:-9223372036854775808"},
      {"-9223372036854775809", i64,
       "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 20"},
      {"9223372036854775808", i64,
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"3.0", i64, "invalid type: floating point `3.0`, expected i64 at line 1 column 3"},
      {"3", f64, "ok:3.0"},
      {"-1e-400", f64, "ok:-0.0"},
      {"1e400", f64, "number out of range at line 1 column 5"},
      {"null", f64, "invalid type: null, expected f64 at line 1 column 4"},
      {"0.1", f32, "ok:0.1"},
      {"1e39", f32, "invalid value: floating point `1e+39`, expected f32 at line 1 column 4"},
      {"-3.5e38", f32, "invalid value: floating point `-3.5e+38`, expected f32 at line 1 column 7"},
      {"1e400", f32, "number out of range at line 1 column 5"},
      {"3.4028235677973366e38", f32, "ok:3.4028235e+38"},
      {"1e-50", f32, "ok:0.0"},
      {"-1e-50", f32, "ok:-0.0"},
      {"1e-40", f32, "ok:1e-40"},
      {"16777217", f32, "ok:16777216.0"},
      {"null", f32, "invalid type: null, expected f32 at line 1 column 4"},
      {"true", boolean, "ok:true"},
      {"1", boolean, "invalid type: integer `1`, expected a boolean at line 1 column 1"},
      {"\"a\\\"b\\u00e9\\ud83d\\ude00\\/\"", text, "ok:a\"b\xc3\xa9\xf0\x9f\x98\x80/"},
      {"5", text, "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"\"a\\\"b\\\\\\n\\u001b\\u0000\\u0080\"", u32,
       "invalid type: string \"a\\\"b\\\\\\n\\u{1b}\\0\\u{80}\", expected u32 at line 1 column 28"},
  };
  for (const auto& c : cases) {
    JsonReader r(c.input);
    EXPECT_EQ(c.read(r), c.expected) << c.input;
  }
}

TEST(JsonReader, Float32IsRoundedOnceFromTheText) {
  // Halfway between 1 and the next float32 plus a hair: rounding through
  // float64 first lands on the tie and then on 1.0; one rounding gives the
  // next float32 up.
  JsonReader r("1.00000005960464477550");
  float v = 0;
  ASSERT_TRUE(r.read_f32(v));
  // 1.0f has the bits 0x3f800000, so this is the very next float32 above it.
  EXPECT_EQ(std::bit_cast<uint32_t>(v), 0x3f800001u);
  // The compiler first rounds the literal to a double, which drops the hair above the tie, and the
  // cast then goes to the even neighbour 1.0. It shows that this input does tell one rounding from
  // two.
  EXPECT_EQ(static_cast<float>(1.00000005960464477550), 1.0f);
}

TEST(JsonReader, ByteLists) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"[1,0,255]", "ok:1,0,255"},
      {"\"ab\\u0000\"", "ok:97,98,0"},
      {"[]", "ok:"},
      {"[256]", "invalid value: integer `256`, expected u8 at line 1 column 4"},
      {"[\"a\"]", "invalid type: string \"a\", expected u8 at line 1 column 4"},
      {"7", "invalid type: integer `7`, expected bytes at line 1 column 1"},
  };
  for (const auto& c : cases) {
    JsonReader r(c.input);
    std::vector<uint8_t> bytes;
    std::string got;
    // The second argument is the wording used after "expected" when the input is neither a list
    // nor a string, as in the row with 7.
    if (r.read_byte_list(bytes, "bytes") && r.finish()) {
      got = "ok:";
      for (std::size_t i = 0; i < bytes.size(); ++i)
        got += (i ? "," : "") + std::to_string(bytes[i]);
    } else {
      got = r.error().to_string();
    }
    EXPECT_EQ(got, c.expected) << c.input;
  }
}

TEST(JsonReader, FirstErrorIsKept) {
  JsonReader r("[x]");
  ASSERT_TRUE(r.begin_array("a sequence"));
  bool more = false;
  // This succeeds although x is no valid value: next_element only finds out that something other
  // than the closing bracket follows, and the error appears when the element is read.
  ASSERT_TRUE(r.next_element(more));
  uint32_t v = 0;
  EXPECT_FALSE(r.read_u32(v));
  // A later failure still returns false but must not replace the first message or its position, so
  // callers can pass failures upwards without checking for an earlier one.
  EXPECT_FALSE(r.fail("later"));
  EXPECT_FALSE(r.finish());
  EXPECT_EQ(r.error().to_string(), "expected value at line 1 column 2");
}

TEST(JsonReader, OptionalNull) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {" null", "null"},
      {"\"x\"", "value:x"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nil", "expected ident at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
  };
  for (const auto& c : cases) {
    JsonReader r(c.input);
    bool found = false;
    std::string s;
    std::string got;
    // There are three results: false is a syntax error, true with found set means null was
    // consumed, and true without it leaves the value for the next read. Starting with n commits to
    // null, so "nil" fails at column 2 and never reaches read_string.
    if (!r.consume_null(found)) {
      got = r.error().to_string();
    } else if (found) {
      got = "null";
    } else if (r.read_string(s)) {
      got = "value:" + s;
    } else {
      got = r.error().to_string();
    }
    EXPECT_EQ(got, c.expected) << c.input;
  }
}

}  // namespace
}  // namespace qel
