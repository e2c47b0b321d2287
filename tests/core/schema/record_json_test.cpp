/*
 * Checks how JSON text becomes a record and how a record becomes text, using the types of
 * test_records.h. Most tests are tables run through roundtrip, which reads a document and returns
 * either the record written again or the error with its position. The larger tests share
 * make_sample and kSampleJson, one record and its exact text, which have to be changed together.
 * Between them the tests fix which fields may be missing, which errors come first, what column
 * they report, and how deep values may nest.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/schema/test_records.h"

namespace qel {
namespace {

using schema_test::Inner;
using schema_test::Outer;
using schema_test::Sample;
using schema_test::Shape;
using schema_test::Single;
using schema_test::Small;
using schema_test::Tier;

// "ok:" and the record written back, or the error text.
template <class T>
std::string roundtrip(std::string_view input) {
  // The prefix "ok:" keeps written output from being mistaken for an error text. The output shows
  // defaults filled in and keys in declared order, so it may differ from the input.
  const JsonResult<T> r = from_json<T>(input);
  if (!r) return r.error().to_string();
  return "ok:" + to_json(r.value());
}

// Makes an array of 32 numbers: first, 30 zeros and last. Distinct ends reveal a root that is
// shifted or reversed.
std::string root_text(uint8_t first, uint8_t last) {
  std::string out = "[" + std::to_string(first);
  for (int i = 1; i < 31; ++i) out += ",0";
  return out + "," + std::to_string(last) + "]";
}

// The values sit at awkward spots: small is the largest uint8, metadata is filled in reverse
// order, and 1/3 has no exact float. label, buffer, extra, payload, nested, chain, cid and
// summary_cid keep their defaults, so the text also shows how those are written.
Sample make_sample() {
  Sample s;
  s.type_ = "sample";
  s.version = 1;
  s.items = {{"i1", 3}, {"i2", std::nullopt}};
  s.tier = Tier::Cold;
  s.ratio = 1.0f / 3.0f;
  s.cost = 0.1;
  s.delta = -5;
  s.small = 255;
  s.metadata["b"] = 1;
  s.metadata["a"] = JsonValue::array({true});
  s.root[0] = 1;
  s.root[31] = 255;
  s.bytes = {0, 9};
  s.flag = true;
  return s;
}

// The text of make_sample. nested and chain are empty there and have no key, while the absent
// label, extra and summary_cid are written as null. ratio has just the digits a float needs,
// 0.33333334, and not the longer ones of a double.
const std::string kSampleJson =
    R"({"type":"sample","version":1,"label":null,"items":[{"name":"i1","count":3},)"
    R"({"name":"i2","count":null}],"tier":"cold","buffer":256,"ratio":0.33333334,"cost":0.1,)"
    R"("delta":-5,"small":255,"metadata":{"a":[true],"b":1},"extra":null,"payload":null,)"
    R"("root":)" +
    root_text(1, 255) + R"(,"cid":[1,0,0,0],"summary_cid":null,"bytes":[0,9],"flag":true})";

TEST(RecordJson, WritesEveryFieldInDeclarationOrder) {
  EXPECT_EQ(to_json(make_sample()), kSampleJson);
  // The overload with a string argument appends, so the x must survive.
  std::string appended = "x";
  to_json(make_sample(), appended);
  EXPECT_EQ(appended, "x" + kSampleJson);
}

TEST(RecordJson, FieldsWrittenOnlyWhenPresent) {
  Sample s = make_sample();
  // Once set, nested and chain appear at their declared place, between payload and root.
  s.nested = Inner{"n", std::nullopt};
  s.chain = {"p"};
  // Negative zero has to keep its sign and its fraction; written as 0 it would come back as an
  // integer.
  s.extra = JsonValue::object({{"k", -0.0}});
  const std::string text = to_json(s);
  EXPECT_NE(text.find(R"("payload":null,"nested":{"name":"n","count":null},"chain":["p"],"root")"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("extra":{"k":-0.0})"), std::string::npos) << text;
  const auto back = from_json<Sample>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back.value(), s);
}

TEST(RecordJson, ReadsBackWhatItWrote) {
  const auto back = from_json<Sample>(kSampleJson);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back.value(), make_sample());
  EXPECT_EQ(to_json(back.value()), kSampleJson);
}

TEST(RecordJson, KeysInAnyOrderAndUnknownKeysSkipped) {
  // This text strays from the usual form in several ways and must still give the same record: the
  // unknown zz occurs twice, tier is an object with a null value, one item is an array, and
  // metadata repeats b, where the later 1 wins over 0. label, buffer, extra and summary_cid are
  // missing and fall back to their defaults.
  const std::string reversed =
      R"({"zz":[{"deep":[1,2,{"x":null}]}],"flag":true,"bytes":[0,9],"cid":[1,0,0,0],"root":)" +
      root_text(1, 255) +
      R"(,"payload":null,"metadata":{"b":0,"a":[true],"b":1},"small":255,"delta":-5,)"
      R"("cost":0.1,"ratio":0.33333334,"tier":{"cold":null},"items":[["i1",3],)"
      R"({"count":null,"name":"i2"}],"version":1,"zz":"again","type":"sample"})";
  const auto back = from_json<Sample>(reversed);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back.value(), make_sample());
}

// expected holds either the text after "ok:" or the complete error with line and column.
struct ErrorCase {
  std::string input;
  std::string expected;
};

TEST(RecordJson, ObjectForm) {
  // Small has three kinds of field. a is required; b and d are optional, so a missing key and null
  // both mean absent; c and e have defaults, so the key may be missing but null is refused.
  // Columns count from 1 and point at the last character read: a missing field is reported at the
  // closing brace, so {} gives column 2, and a wrong value at its last character. Unknown values
  // are skipped but must still be valid JSON.
  const ErrorCase cases[] = {
      {R"({"a":"x"})", R"(ok:{"a":"x","b":null,"c":[],"d":null,"e":7})"},
      {R"({"e":1,"d":-3,"c":[2],"b":"y","a":"x"})", R"(ok:{"a":"x","b":"y","c":[2],"d":-3,"e":1})"},
      {R"({"a":"x","b":null,"d":null})", R"(ok:{"a":"x","b":null,"c":[],"d":null,"e":7})"},
      {"{}", "missing field `a` at line 1 column 2"},
      {R"({"b":"y", "A":"x"})", "missing field `a` at line 1 column 18"},
      {R"({"a":"x","a":"x"})", "duplicate field `a` at line 1 column 13"},
      {R"({"b":null,"a":"x","b" : "y"})", "duplicate field `b` at line 1 column 23"},
      // The repeat is only known once its ':' has been read.
      {R"({"a":"x","b":null,"b")", "EOF while parsing an object at line 1 column 21"},
      {R"({"a":"x","b":null,"b":)", "duplicate field `b` at line 1 column 22"},
      {R"({"a":"x","q":1,"q":2})", R"(ok:{"a":"x","b":null,"c":[],"d":null,"e":7})"},
      {R"({"a":"x","q":[1,}})", "expected value at line 1 column 17"},
      {R"({"a":"x","q":tru})", "expected ident at line 1 column 17"},
      {R"({"a":"x","e":null})", "invalid type: null, expected u64 at line 1 column 17"},
      {R"({"a":"x","c":null})", "invalid type: null, expected a sequence at line 1 column 17"},
      {R"({"a":null})", "invalid type: null, expected a string at line 1 column 9"},
      {R"({"a":"x","d":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 16"},
      {R"({"a":"x","c":[1,-1]})", "invalid value: integer `-1`, expected u32 at line 1 column 18"},
      {R"({"a":"x","b":nul})", "expected ident at line 1 column 17"},
      {R"({"a":"x",})", "trailing comma at line 1 column 10"},
      {R"({"a":"x"} {})", "trailing characters at line 1 column 11"},
      {R"({"a":"x")", "EOF while parsing an object at line 1 column 8"},
      {"\"x\"", "invalid type: string \"x\", expected struct Small at line 1 column 3"},
      {"null", "invalid type: null, expected struct Small at line 1 column 4"},
      {"7", "invalid type: integer `7`, expected struct Small at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      // An error inside a value comes before the missing-field check.
      {R"({"c":[true]})", "invalid type: boolean `true`, expected u32 at line 1 column 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundtrip<Small>(c.input), c.expected) << c.input;
}

TEST(RecordJson, ArrayForm) {
  // Optional and defaulted fields part ways here. A missing trailing e takes its default, but a
  // missing optional is an error: ["x"] stops at b with length 1. In ["x",null] the default for c
  // counts as taken, so the length reported is 3 although the text has two elements. A sixth
  // element is refused as trailing characters, at the column where it starts.
  const ErrorCase cases[] = {
      {R"(["x",null,[1],5,8])", R"(ok:{"a":"x","b":null,"c":[1],"d":5,"e":8})"},
      {R"(["x",null,[1],5])", R"(ok:{"a":"x","b":null,"c":[1],"d":5,"e":7})"},
      // The defaulted third field is taken before the fourth is found missing.
      {R"(["x",null])", "invalid length 3, expected struct Small with 5 elements at line 1 column 10"},
      {R"(["x"])", "invalid length 1, expected struct Small with 5 elements at line 1 column 5"},
      {"[ ]", "invalid length 0, expected struct Small with 5 elements at line 1 column 3"},
      {R"(["x",null,[1],5,8,9])", "trailing characters at line 1 column 19"},
      {R"(["x",null,[1],5,8,])", "trailing comma at line 1 column 19"},
      {R"(["x",null,[1],5,8,)", "trailing characters at line 1 column 18"},
      {R"(["x",null,[1],5,8)", "EOF while parsing a list at line 1 column 17"},
      {R"(["x" null])", "expected `,` or `]` at line 1 column 6"},
      {R"(["x",])", "trailing comma at line 1 column 6"},
      {R"([null])", "invalid type: null, expected a string at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundtrip<Small>(c.input), c.expected) << c.input;
}

TEST(RecordJson, NestedRecordsReportPositionsInTheWholeDocument) {
  const ErrorCase cases[] = {
      {"{\n  \"s\": {\"a\": 1}\n}", "invalid type: integer `1`, expected a string at line 2 column 14"},
      {"{\"s\":[\"x\",null,[],null],\n\"list\":[{\"a\":\"y\"},\n  {}]}", "missing field `a` at line 3 column 4"},
      {R"({"s":{"a":"x"},"list":[["y"]]})",
       "invalid length 1, expected struct Small with 5 elements at line 1 column 28"},
      {R"({"s":{"a":"x"},"list":null})", "invalid type: null, expected a sequence at line 1 column 26"},
      {R"({"s":"x"})", "invalid type: string \"x\", expected struct Small at line 1 column 8"},
      {R"({"list":[]})", "missing field `s` at line 1 column 11"},
      {R"([["x",null,[],null]])", R"(ok:{"s":{"a":"x","b":null,"c":[],"d":null,"e":7},"list":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundtrip<Outer>(c.input), c.expected) << c.input;
}

TEST(RecordJson, RecordWithOnlyDefaults) {
  // With all fields at their defaults nothing is written, so the result is {}. The array cases
  // show the order tiers, entities, max_packets. null is accepted for tiers and max_packets but
  // refused for entities, and in contrast to Small even the empty array is accepted.
  const ErrorCase cases[] = {
      {"{}", "ok:{}"},
      {"[]", "ok:{}"},
      {R"({"tiers":null,"max_packets":null})", "ok:{}"},
      {R"([["hot",{"cold":null}]])", R"(ok:{"tiers":["hot","cold"]})"},
      {R"([null,["e"],5])", R"(ok:{"entities":["e"],"max_packets":5})"},
      {R"({"entities":null})", "invalid type: null, expected a sequence at line 1 column 16"},
      {R"([null,[],null,1])", "trailing characters at line 1 column 15"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roundtrip<schema_test::Filter>(c.input), c.expected) << c.input;
  }
}

TEST(RecordJson, FirstMissingRequiredFieldInDeclarationOrder) {
  const auto r = from_json<Sample>(R"({"version":1,"tier":"hot"})");
  ASSERT_FALSE(r);
  // type and items are both missing, and the one declared first is named, at the closing brace in
  // column 26.
  EXPECT_EQ(r.error().to_string(), "missing field `type` at line 1 column 26");
  const auto r2 = from_json<Sample>(R"({"type":"t","version":1,"tier":"hot"})");
  ASSERT_FALSE(r2);
  // label is missing as well and is declared before items, but it is optional and so is not
  // reported.
  EXPECT_EQ(r2.error().message, "missing field `items`");
}

TEST(RecordJson, ExpectingTextsOfTheRecord) {
  // The record supplies its own wording after "struct", and the count is followed by "element" in
  // the singular when it is 1.
  EXPECT_EQ(roundtrip<Single>("[]"),
            "invalid length 0, expected struct variant Signal::Single with 1 element at line 1 column 2");
  EXPECT_EQ(roundtrip<Single>("true"),
            "invalid type: boolean `true`, expected struct variant Signal::Single at line 1 column 4");
  EXPECT_EQ(roundtrip<Single>("[4]"), R"(ok:{"only":4})");
}

TEST(RecordJson, HandWrittenCodecsPlugIntoTables) {
  // The point is written as an array of two numbers by its own codec. It works in the object and
  // array forms of the record and inside an optional, and its own expecting text, "a point", turns
  // up in the error.
  EXPECT_EQ(roundtrip<Shape>(R"({"label":"l","at":[1,-2],"to":null})"),
            R"(ok:{"label":"l","at":[1,-2],"to":null})");
  EXPECT_EQ(roundtrip<Shape>(R"(["l",[1,2],[3,4]])"), R"(ok:{"label":"l","at":[1,2],"to":[3,4]})");
  EXPECT_EQ(roundtrip<Shape>(R"({"label":"l","at":[1]})"),
            "invalid length 1, expected a point at line 1 column 21");
}

TEST(RecordJson, NestingLimitCountsKnownValuesOnly) {
  // The record is level 1; 126 more levels in a known free-form value hold,
  // 127 more do not.
  const std::string unknown_200 = R"({"s":{"a":"x"},"list":[],"zz":)" + std::string(200, '[') +
                                  std::string(200, ']') + "}";
  EXPECT_EQ(roundtrip<Outer>(unknown_200).substr(0, 3), "ok:");

  Sample s = make_sample();
  std::string deep = "1";
  // Wraps the 1 in 126 arrays, which together with the record itself makes 127 levels.
  for (int i = 0; i < 126; ++i) deep = "[" + deep + "]";
  s.payload = JsonValue::parse(deep);
  const std::string ok_text = to_json(s);
  const auto ok = from_json<Sample>(ok_text);
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok.value(), s);

  std::string too_deep = ok_text;
  // The searched key with its quotes and colon is 10 characters long, so at is the zero-based
  // index of the first bracket of the value.
  const std::size_t at = too_deep.find("\"payload\":") + 10;
  too_deep.insert(at, "[");
  // payload is followed directly by root because nested and chain are unset and not written. The
  // closing bracket therefore lands at the end of payload and the text stays balanced.
  too_deep.insert(too_deep.find(",\"root\""), "]");
  const auto refused = from_json<Sample>(too_deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "recursion limit exceeded");
  EXPECT_EQ(refused.error().column, at + 127);  // the 127th bracket opens level 128
}

TEST(RecordJson, MillionDeepUnknownValueIsSkipped) {
  // Skipping has to work without one function call per level, since a million nested calls would
  // run out of stack.
  constexpr std::size_t kDepth = 1'000'000;
  const std::string doc = R"({"zz":)" + std::string(kDepth, '[') + std::string(kDepth, ']') +
                          R"(,"a":"x"})";
  EXPECT_EQ(roundtrip<Small>(doc), R"(ok:{"a":"x","b":null,"c":[],"d":null,"e":7})");
  const std::string broken = R"({"zz":)" + std::string(kDepth, '[') + "}";
  // Six characters come before the brackets, so the stray brace is at column 6 + kDepth + 1. The
  // error shows that the skipped value is checked all the way down.
  EXPECT_EQ(roundtrip<Small>(broken),
            "expected value at line 1 column " + std::to_string(6 + kDepth + 1));
}

TEST(RecordJson, ValueKinds) {
  std::string base = kSampleJson;
  // Returns the sample text with the value of one key replaced. The value starts after the two
  // quotes and the colon, hence size + 3, and ends at the first comma or closing bracket at level
  // 0. The key has to be present, its first occurrence is used, and brackets or commas inside
  // strings are not recognised, so the sample must not contain them.
  auto with = [&](std::string_view key, std::string_view value) {
    std::string doc = base;
    const std::size_t k = doc.find("\"" + std::string(key) + "\":");
    const std::size_t v = k + key.size() + 3;
    std::size_t end = v;
    int level = 0;
    for (; end < doc.size(); ++end) {
      const char c = doc[end];
      if (c == '[' || c == '{') ++level;
      if (c == ']' || c == '}') {
        if (level == 0) break;
        --level;
      }
      if (c == ',' && level == 0) break;
    }
    doc.replace(v, end - v, value);
    return doc;
  };
  // Leaves out the position, which would shift with the length of each replaced value.
  auto error_of = [](const std::string& doc) {
    const auto r = from_json<Sample>(doc);
    return r ? std::string("ok") : r.error().message;
  };
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"root", "[1,2]"}, "invalid length 2, expected an array of length 32"},
      {{"root", "null"}, "invalid type: null, expected an array of length 32"},
      {{"cid", "[2,0,0,0]"}, "Failed to deserialize CID: Unrecognized CID version"},
      {{"cid", "\"baeaaaaa\""}, "Failed to deserialize CID: Unrecognized CID version"},
      {{"cid", "5"}, "invalid type: integer `5`, expected a valid CID in bytes"},
      {{"cid", "\"\\u0001\\u0000\\u0000\\u0000\""}, "ok"},
      {{"summary_cid", "null"}, "ok"},
      {{"summary_cid", "[1,113,18,32]"}, "Failed to deserialize CID: Failed to parse multihash"},
      {{"tier", "\"lukewarm\""},
       "unknown variant `lukewarm`, expected one of `hot`, `warm`, `cold`, `archive`"},
      {{"tier", "null"}, "expected value"},
      {{"ratio", "1e39"}, "invalid value: floating point `1e+39`, expected f32"},
      {{"ratio", "null"}, "invalid type: null, expected f32"},
      {{"cost", "null"}, "invalid type: null, expected f64"},
      {{"delta", "2147483648"}, "invalid value: integer `2147483648`, expected i32"},
      {{"small", "256"}, "invalid value: integer `256`, expected u8"},
      {{"version", "3.0"}, "invalid type: floating point `3.0`, expected u32"},
      {{"metadata", "[]"}, "invalid type: sequence, expected a map"},
      {{"metadata", "{\"a\":1,\"a\":2}"}, "ok"},
      {{"extra", "[null]"}, "ok"},
      {{"payload", "{\"b\":1,\"a\":2}"}, "ok"},
      {{"buffer", "null"}, "invalid type: null, expected u32"},
      {{"flag", "1"}, "invalid type: integer `1`, expected a boolean"},
      {{"label", "5"}, "invalid type: integer `5`, expected a string"},
      {{"bytes", "\"ab\""}, "invalid type: string \"ab\", expected a sequence"},
      {{"items", "[{\"name\":\"n\",\"count\":-1}]"}, "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& [field_value, expected] : cases) {
    EXPECT_EQ(error_of(with(field_value.first, field_value.second)), expected)
        << field_value.first << "=" << field_value.second;
  }
  // A 33-byte root: one element too many.
  const std::string root33 = root_text(1, 255).insert(1, "0,");
  const auto r = from_json<Sample>(with("root", root33));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "trailing characters");
}

TEST(RecordJson, OptionalJsonNullIsAbsentButPlainJsonNullIsAValue) {
  Sample s = make_sample();
  // payload and extra are both written as null, so the text cannot tell them apart. The type of
  // the field decides on reading: a plain JSON value holds the null, an optional becomes absent.
  s.payload = JsonValue();  // null held as a value
  s.extra = std::nullopt;
  const auto back = from_json<Sample>(to_json(s));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back.value().payload.is_null());
  EXPECT_FALSE(back.value().extra.has_value());
}

TEST(RecordJson, NonFiniteFloatsAreWrittenAsNullAndRefusedOnRead) {
  Sample s = make_sample();
  // cost is a plain double, so the null written for NaN cannot be read again: such a record can be
  // written but its text is refused.
  s.cost = std::nan("");
  const std::string text = to_json(s);
  EXPECT_NE(text.find("\"cost\":null"), std::string::npos);
  const auto back = from_json<Sample>(text);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().message, "invalid type: null, expected f64");
}

TEST(RecordJson, MapsComeOutInByteOrder) {
  Sample s = make_sample();
  s.metadata.clear();
  for (const char* k : {"z", "b", "B", "a", "\xc3\xa9"}) s.metadata[k] = k;
  const std::string text = to_json(s);
  EXPECT_NE(text.find(R"("metadata":{"B":"B","a":"a","b":"b","z":"z","é":"é"})"),
            std::string::npos)
      << text;
}

TEST(RecordJson, FailedReadLeavesNothing) {
  // a and the first element of c have been read by the time "no" fails, yet the result holds only
  // the error. Column 20 is the closing quote of "no".
  const JsonResult<Small> r = from_json<Small>(R"({"a":"x","c":[1,"no"]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (JsonError{"invalid type: string \"no\", expected u32", 1, 20}));
}

}  // namespace
}  // namespace qel
