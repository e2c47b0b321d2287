/*
 * Checks the JSON forms of ToolBinding and of the RateLimit it may hold: which keys may be
 * missing, what they default to, and which message bad input gives. Bindings are read, compared
 * with ones built in code and written again, with exact text expected. The central rule is that a
 * rate limit is optional, so its absence, a null and a value are followed through both directions.
 */
#include "core/records/control/tool_binding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "control_test_util.h"
#include "core/records/control/rate_limit.h"

namespace qel {
namespace {

using testing::expect_outcomes;
using testing::read_ok;
using testing::rewrite;

// This is the written form without a limit. The rate_limit key is left out altogether, whereas
// empty lists are still written.
constexpr std::string_view kBare =
    R"({"tool_id":"search","namespace_path":"tools","allowed_actions":[],)"
    R"("allowed_resources":[],"data_classification":"internal","requires_approval":false})";
constexpr std::string_view kLimited =
    R"({"tool_id":"search","namespace_path":"tools","allowed_actions":[],)"
    R"("allowed_resources":[],"rate_limit":{"max_per_second":5,"max_per_minute":100,)"
    R"("max_burst":10},"data_classification":"internal","requires_approval":false})";

// Sets the two required fields and leaves the others at their defaults, so a comparison with the
// result also tests those defaults.
ToolBinding binding(std::string tool_id, std::string namespace_path) {
  ToolBinding b;
  b.tool_id = std::move(tool_id);
  b.namespace_path = std::move(namespace_path);
  return b;
}

TEST(ToolBindingTest, RateLimitIsWrittenOnlyWhenPresent) {
  ToolBinding b = read_ok<ToolBinding>(
      R"({"tool_id":"search","namespace_path":"tools","data_classification":"internal"})");
  ToolBinding expected = binding("search", "tools");
  expected.data_classification = "internal";
  EXPECT_EQ(b, expected);
  EXPECT_EQ(to_json(b), kBare);
  // Only the limit changes between the two writes, so the texts may differ in nothing but the
  // rate_limit entry, placed after allowed_resources.
  b.rate_limit = RateLimit{5, 100, 10};
  EXPECT_EQ(to_json(b), kLimited);
  EXPECT_EQ(read_ok<ToolBinding>(kLimited), b);
  // A null limit is accepted on reading but does not survive a rewrite, which drops the key.
  EXPECT_EQ(rewrite<ToolBinding>(
                R"({"rate_limit":null,"tool_id":"search","namespace_path":"tools",)"
                R"("data_classification":"internal"})"),
            kBare);
}

TEST(ToolBindingTest, DefaultsOfMissingKeysAndShortArrays) {
  const ToolBinding expected = binding("search", "tools");
  EXPECT_EQ(read_ok<ToolBinding>(R"({"namespace_path":"tools","tool_id":"search"})"),
            expected);
  // An array may stop after the two required elements, and the rest take the same defaults as
  // missing keys.
  EXPECT_EQ(read_ok<ToolBinding>(R"(["search","tools"])"), expected);
  EXPECT_EQ(rewrite<ToolBinding>(R"(["search","tools"])"),
            R"({"tool_id":"search","namespace_path":"tools","allowed_actions":[],)"
            R"("allowed_resources":[],"data_classification":"","requires_approval":false})");
  // The nested limit can be an array too, its three numbers taken in field order.
  EXPECT_EQ(read_ok<ToolBinding>(
                R"(["search","tools",["read"],["db"],[1,2,3],"pii",true])"),
            (ToolBinding{"search", "tools", {"read"}, {"db"}, RateLimit{1, 2, 3}, "pii", true}));
}

TEST(ToolBindingTest, ReadErrors) {
  // An empty message means success. A missing allowed_actions is fine but a null one is not; only
  // rate_limit takes null. Its "nil" fails as a misspelt null, and its {} is read as a limit that
  // lacks its first field. An eighth array element and a comma after the seventh give different
  // messages.
  expect_outcomes<ToolBinding>({
      {R"({})", "missing field `tool_id`"},
      {R"({"tool_id":"a"})", "missing field `namespace_path`"},
      {R"({"tool_id":"a","tool_id":"a","namespace_path":"n"})", "duplicate field `tool_id`"},
      {R"({"tool_id":"a","namespace_path":"n","allowed_actions":null})",
       "invalid type: null, expected a sequence"},
      {R"({"tool_id":"a","namespace_path":"n","requires_approval":null})",
       "invalid type: null, expected a boolean"},
      {R"({"tool_id":"a","namespace_path":"n","allowed_actions":[1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"tool_id":"a","namespace_path":"n","rate_limit":nil})", "expected ident"},
      {R"({"tool_id":"a","namespace_path":"n","rate_limit":{}})",
       "missing field `max_per_second`"},
      {R"(["search"])", "invalid length 1, expected struct ToolBinding with 7 elements"},
      {R"(["a","n",[],[],null,"",false,1])", "trailing characters"},
      {R"(["a","n",[],[],null,"",false,])", "trailing comma"},
      {R"({"tool_id":"a","namespace_path":"n","extra":[[{"x":[]}]]})", ""},
  });
}

TEST(RateLimitTest, ReadCases) {
  // No field of a limit has a default, so [5,100] fails with length 2. The highest value accepted
  // is 4294967295, and one more is out of range for u32. Unlike the optional reader, the plain one
  // rejects null.
  expect_outcomes<RateLimit>({
      {R"({"max_per_second":5,"max_per_minute":100,"max_burst":10,"extra":1})", ""},
      {R"({"max_per_second":5,"max_burst":10})", "missing field `max_per_minute`"},
      {R"({})", "missing field `max_per_second`"},
      {R"({"max_burst":1,"max_burst":1})", "duplicate field `max_burst`"},
      {R"([5,100,4294967295])", ""},
      {R"([5,100,4294967296])", "invalid value: integer `4294967296`, expected u32"},
      {R"([5,100,-1])", "invalid value: integer `-1`, expected u32"},
      {R"([5,100,1.5])", "invalid type: floating point `1.5`, expected u32"},
      {R"([5,100,"1"])", "invalid type: string \"1\", expected u32"},
      {R"([5,100])", "invalid length 2, expected struct RateLimit with 3 elements"},
      {R"([5,100,10,1])", "trailing characters"},
      {R"([5,100,10,])", "trailing comma"},
      {R"(null)", "invalid type: null, expected struct RateLimit"},
  });
  EXPECT_EQ(read_ok<RateLimit>("[5,100,10]"), (RateLimit{5, 100, 10}));
  EXPECT_EQ(to_json(RateLimit{5, 100, 4294967295u}),
            R"({"max_per_second":5,"max_per_minute":100,"max_burst":4294967295})");
}

TEST(RateLimitTest, OptionalReaderTakesNullAsNoLimit) {
  struct Case {
    std::string json;
    std::optional<RateLimit> value;
    std::string error;
  };
  const Case cases[] = {
      {" null", std::nullopt, ""},
      {"[1,2,3]", RateLimit{1, 2, 3}, ""},
      {"nul", std::nullopt, "EOF while parsing a value"},
      {"nulx", std::nullopt, "expected ident"},
  };
  for (const auto& c : cases) {
    JsonReader r(c.json);
    // Starts with a value that no case expects, so null has to clear it; a reader that left it
    // untouched would fail the first case.
    std::optional<RateLimit> out = RateLimit{9, 9, 9};
    const bool ok = read_optional_rate_limit(r, out) && r.finish();
    EXPECT_EQ(ok, c.error.empty()) << c.json;
    // What the output holds after a failure is not checked, only the message.
    if (ok) {
      EXPECT_EQ(out, c.value) << c.json;
    } else {
      EXPECT_EQ(r.error().message, c.error) << c.json;
    }
  }
}

}  // namespace
}  // namespace qel
