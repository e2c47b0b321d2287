// Compact JSON made straight from text must equal what the writer makes of
// the value the reader reads from the same text, and a text that is no
// document must leave the output as it was.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "core/json/compact_json.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

namespace qel::testing {
namespace {

// The writer's text of the value read, or nothing when the read fails.
std::optional<std::string> through_a_value(std::string_view text) {
  JsonReader reader(text);
  JsonValue value;
  // finish() is needed for texts such as a whole object followed by " x", where a value can be
  // read but the text is no single document.
  if (!reader.read_value(value) || !reader.finish()) return std::nullopt;
  std::string out;
  JsonWriter(out).value(value);
  return out;
}

std::optional<std::string> compact(std::string_view text) {
  // The output starts non-empty so that a success must append to it instead of overwriting it; the
  // 4 below is the length of this prefix.
  std::string out = "kept";
  if (!append_compact_json(out, text)) {
    EXPECT_EQ(out, "kept") << text;
    return std::nullopt;
  }
  EXPECT_EQ(out.substr(0, 4), "kept") << text;
  return out.substr(4);
}

TEST(CompactJson, HandWrittenTextsMatchTheWrittenValue) {
  for (const std::string_view text : {
           "{}", "[]", " { } ", "[[],{}]", "{\"a\":{},\"a\":[]}", "{\"b\":[1,{\"z\":1,\"y\":2}],\"a\":0}",
           "{\"k\":1,\"k\":2,\"j\":3,\"k\":4}", "{\"a\":1,\"b\":2,\"a\":3}",
           "{\"\":1,\" \":2,\"\":3}", "0", "-0", "-0.0", "1E+2", "1e-400", "123456789012345678901",
           "\"\\/\\b\\f\\n\\r\\t\\u001f\\u007f\"", "true", "false", "null",
           // No documents.
           "", "{", "{\"a\"}", "{\"a\":1,}", "[1 2]", "{\"b\":1,\"a\":}", "{\"b\":1,\"a\":2} x",
           "nul", "tru", "{1:2}", "[-]", "01", "1.", "\"\\x\"", "1e400", "[1e400]",
       }) {
    // Two empty optionals compare equal, so a text passes when both sides reject it, and fails
    // when only one does.
    EXPECT_EQ(compact(text), through_a_value(text)) << text;
  }
}

TEST(CompactJson, NestingLimitIsTheReaders) {
  // No depth is named as the limit: the test asks only that both sides agree at each of the three.
  for (const int depth : {126, 127, 128}) {
    const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(compact(arrays), through_a_value(arrays)) << depth;
    std::string objects;
    // Odd levels put a member "b" ahead of "a", so nesting is also met with keys out of order.
    // Depth 3 gives {"a":{"b":0,"a":{"a":1}}}.
    for (int i = 0; i < depth; ++i) objects += i % 2 ? "{\"b\":0,\"a\":" : "{\"a\":";
    objects += "1";
    for (int i = 0; i < depth; ++i) objects += "}";
    EXPECT_EQ(compact(objects), through_a_value(objects)) << depth;
  }
}

// Random documents with whitespace, members out of order, repeated and
// escaped keys, every kind of number and string escape; then the same
// texts cut short or with one byte changed.
class RandomDocument {
 public:
  explicit RandomDocument(unsigned seed) : rng_(seed) {}

  std::string make() {
    std::string out;
    value(out, 0);
    space(out);
    return out;
  }
  // Gives 0 to n - 1, so n must be above zero. Tests draw from the same generator as make(), so
  // one more draw anywhere changes the documents that follow.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

 private:
  void space(std::string& out) {
    static constexpr std::string_view kSpace[] = {"", "", "", " ", "\n", "\t ", "\r\n  "};
    out += kSpace[pick(7)];
  }
  void string(std::string& out) {
    static constexpr std::string_view kPieces[] = {
        "a", "b", "A", "ab", "", "\\n", "\\u0041", "\\u00e9", "\xc3\xa9", "\\\"", "\\\\",
        "\\/", "\\u0000", "\\ud83d\\ude00", "\xf0\x9f\x98\x80", "z", "\\u001f", "\x7f"};
    out += '"';
    // At most two pieces, which keeps keys short and makes repeats within one object likely.
    for (int n = pick(3); n > 0; --n) out += kPieces[pick(18)];
    out += '"';
  }
  void value(std::string& out, int depth) {
    space(out);
    // The long integers sit on both sides of the 64-bit limits: 18446744073709551615 is the
    // largest unsigned value and -9223372036854775808 the smallest signed one, each followed by
    // its neighbour out of range. 1e-330 is too small for a double.
    static constexpr std::string_view kScalars[] = {
        "0", "-0", "1", "-1", "18446744073709551615", "18446744073709551616",
        "-9223372036854775808", "-9223372036854775809", "1.50", "1e2", "1E-2", "-0.0",
        "2.5e+300", "1e-330", "0.1", "true", "false", "null"};
    // Beyond depth 5 only scalars and strings are made, which ends the recursion: containers open
    // at depths 0 to 5, so at most six are nested.
    const int kind = depth > 5 ? pick(2) : pick(4);
    if (kind == 0) {
      out += kScalars[pick(18)];
    } else if (kind == 1) {
      string(out);
    } else if (kind == 2) {
      out += '[';
      for (int n = pick(4), i = 0; i < n; ++i) {
        if (i) out += ',';
        value(out, depth + 1);
      }
      space(out);
      out += ']';
    } else {
      out += '{';
      for (int n = pick(5), i = 0; i < n; ++i) {
        if (i) out += ',';
        space(out);
        string(out);
        space(out);
        out += ':';
        value(out, depth + 1);
      }
      space(out);
      out += '}';
    }
  }

  std::mt19937 rng_;
};

TEST(CompactJson, RandomTextsMatchTheWrittenValue) {
  RandomDocument random(20261212);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = random.make();
    const auto expected = through_a_value(text);
    // Without this, a document that both sides wrongly rejected would pass the comparison below.
    ASSERT_TRUE(expected.has_value()) << text;  // the generator makes documents
    ASSERT_EQ(compact(text), expected) << text;
    // The length runs from 0 to the full size, so a cut can leave nothing or the whole text.
    const std::string cut = text.substr(0, static_cast<std::size_t>(random.pick(
                                               static_cast<int>(text.size()) + 1)));
    ASSERT_EQ(compact(cut), through_a_value(cut)) << cut;
    std::string changed = text;
    // The literal has twelve characters, and index 12 is its terminating NUL, which makes thirteen
    // choices. The text is never empty, since a value writes at least one character. The byte
    // replaced may lie inside a multi-byte character, leaving invalid UTF-8 for both sides to
    // judge alike.
    changed[static_cast<std::size_t>(random.pick(static_cast<int>(text.size())))] =
        "{}[],:\"\\ 0a-"[random.pick(13)];
    ASSERT_EQ(compact(changed), through_a_value(changed)) << changed;
  }
}

}  // namespace
}  // namespace qel::testing
