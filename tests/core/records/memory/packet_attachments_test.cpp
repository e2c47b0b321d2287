/*
 * Checks how ToolInteraction, StateSnapshot and TokenUsage are read from and written to JSON, with
 * spot checks of the CBOR bytes. Most tests turn a literal document into a record, or a record
 * into text and back, and compare the result by equality. Error cases run through tables in which
 * an empty message means that the document reads. The last test puts the attachments inside a
 * MemPacket, where an absent one must survive both as a null and as a missing key.
 */
#include "core/records/memory/packet_attachments.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/records/memory/mem_packet.h"
#include "core/records/memory/record_test_util.h"

namespace qel {
namespace {

using testing::cbor_of;
using testing::hex_bytes;
using testing::read_error;
using testing::read_ok;
using testing::read_outcome;

using Reader = std::string (*)(std::string_view);

// `request` has no default: the key must be there, but null is an accepted value and is kept as a
// JSON null. The optional members may be left out, and they are still written, as null, so the
// output has the same eleven keys whatever is set.
TEST(ToolInteractionJson, RequestIsRequiredButMayBeNull) {
  const ToolInteraction t = read_ok<ToolInteraction>(R"({"tool_name":"grep","request":null})");
  EXPECT_TRUE(t.request.is_null());
  EXPECT_FALSE(t.tool_version || t.response || t.status_code || t.duration_ms || t.token_usage ||
               t.cost_usd || t.error);
  EXPECT_FALSE(t.retried);
  EXPECT_EQ(t.retry_count, 0u);
  EXPECT_EQ(to_json(t),
            R"({"tool_name":"grep","tool_version":null,"request":null,"response":null,)"
            R"("status_code":null,"duration_ms":null,"token_usage":null,"cost_usd":null,)"
            R"("error":null,"retried":false,"retry_count":0})");
}

TEST(ToolInteractionJson, FullRecordRoundTrips) {
  ToolInteraction t;
  t.tool_name = "fetch";
  t.tool_version = "2";
  t.request = JsonValue{{"url", "x"}, {"n", -1}};
  t.response = JsonValue::array({1.5, "ok"});
  t.status_code = -1;
  t.duration_ms = 12;
  t.token_usage = TokenUsage{1, 2, 3, "m"};
  t.cost_usd = 0.25;
  t.error = "boom";
  t.retried = true;
  // This is 2^32 - 1, the largest value that fits; the table in AttachmentsJson shows 4294967296
  // being refused.
  t.retry_count = 4294967295u;
  const std::string json = to_json(t);
  EXPECT_NE(json.find(R"("status_code":-1,)"), std::string::npos);
  EXPECT_EQ(read_ok<ToolInteraction>(json), t);
  // status_code as a negative CBOR integer, cost as a half float.
  const auto bytes = cbor_of(t);
  // A CBOR map with fewer than 24 entries starts with 0xa0 plus its count, so eleven fields give
  // 0xab.
  EXPECT_EQ(bytes[0], 0xab);
  // 6b opens an 11-byte text, the key `status_code`, and 20 is the one-byte form of -1.
  EXPECT_TRUE(testing::contains_bytes(bytes, hex_bytes("6b 73 74 61 74 75 73 5f 63 6f 64 65 20")));
  // 68 opens the 8-byte key `cost_usd`. In f9 34 00 the half float has exponent bits 13 and a zero
  // fraction, so it is 2^(13-15) = 0.25 exactly.
  EXPECT_TRUE(testing::contains_bytes(bytes, hex_bytes("68 63 6f 73 74 5f 75 73 64 f9 34 00")));
}

// JSON has no NaN, so the cost is written as null and comes back as no value. The record therefore
// does not round-trip, and the test looks at the one member instead of comparing whole records.
TEST(ToolInteractionJson, NonFiniteCostIsWrittenNullAndReadsAbsent) {
  ToolInteraction t;
  t.cost_usd = std::numeric_limits<double>::quiet_NaN();
  const std::string json = to_json(t);
  EXPECT_NE(json.find(R"("cost_usd":null)"), std::string::npos);
  EXPECT_FALSE(read_ok<ToolInteraction>(json).cost_usd);
}

TEST(AttachmentsJson, ArrayFormsAndErrors) {
  // Nine elements, up to `error`, with the bracket left open for each row to close. `retried` and
  // `retry_count` have defaults, so lengths 9 and 10 read, while 8 stops at the missing `error`.
  const std::string tool9 = R"(["t",null,{},null,null,null,null,null,null)";
  // Seven elements, again left open. The eighth has a default but the ninth has none, so with
  // seven or eight elements given the reader fails at index 8 and reports length 8 both times. The
  // reported number is the index of the first element that could not be filled, not the length of
  // the input.
  const std::string snap7 = R"(["r","file",null,null,null,null,null)";
  const struct {
    Reader read;
    std::string json;
    std::string message;  // empty: reads
  } cases[] = {
      {&read_outcome<ToolInteraction>, R"({"tool_name":"t"})", "missing field `request`"},
      {&read_outcome<ToolInteraction>, tool9 + "]", ""},
      {&read_outcome<ToolInteraction>, tool9 + ",true]", ""},
      {&read_outcome<ToolInteraction>, R"(["t",null,{},null,null,null,null,null])",
       "invalid length 8, expected struct ToolInteraction with 11 elements"},
      {&read_outcome<ToolInteraction>, R"({"tool_name":"t","request":1,"status_code":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {&read_outcome<ToolInteraction>, R"({"tool_name":"t","request":1,"retry_count":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {&read_outcome<ToolInteraction>, R"({"tool_name":"t","request":1,"duration_ms":-1})",
       "invalid value: integer `-1`, expected u64"},
      {&read_outcome<ToolInteraction>, "7", "invalid type: integer `7`, expected struct ToolInteraction"},
      {&read_outcome<StateSnapshot>, snap7 + "]",
       "invalid length 8, expected struct StateSnapshot with 9 elements"},
      {&read_outcome<StateSnapshot>, snap7 + ",true]",
       "invalid length 8, expected struct StateSnapshot with 9 elements"},
      {&read_outcome<StateSnapshot>, snap7 + ",true,null]", ""},
      {&read_outcome<StateSnapshot>, R"({"resource_type":"x"})", "missing field `resource_id`"},
      {&read_outcome<TokenUsage>, R"({"completion_tokens":1,"total_tokens":2})",
       "missing field `prompt_tokens`"},
      {&read_outcome<TokenUsage>, R"([1,2,3])", "invalid length 3, expected struct TokenUsage with 4 elements"},
      {&read_outcome<TokenUsage>, R"({"prompt_tokens":-1,"completion_tokens":1,"total_tokens":2,"model":"m"})",
       "invalid value: integer `-1`, expected u64"},
  };
  // Each row carries its own reader function, which lets one table cover several record types; the
  // document is printed on a mismatch.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.message) << c.json;
  EXPECT_EQ(read_ok<ToolInteraction>(tool9 + "]").retry_count, 0u);
  EXPECT_FALSE(read_ok<ToolInteraction>(tool9 + "]").retried);
}

TEST(StateSnapshotJson, NullAndMissingJsonFieldsAreBothAbsent) {
  const StateSnapshot a = read_ok<StateSnapshot>(R"({"resource_id":"r","resource_type":"t","before":null})");
  const StateSnapshot b = read_ok<StateSnapshot>(R"({"resource_id":"r","resource_type":"t"})");
  EXPECT_FALSE(a.before);
  EXPECT_EQ(a, b);
  // Zero, an empty array, an empty string and false are all values. Just null and a missing key
  // count as absent, so a test for emptiness in the reader would break these checks.
  const StateSnapshot c = read_ok<StateSnapshot>(
      R"({"resource_id":"r","resource_type":"t","before":0,"after":[],"delta":"",)"
      R"("reversal_instructions":false,"reversible":true})");
  EXPECT_EQ(c.before, JsonValue(0));
  EXPECT_EQ(c.after, JsonValue::array());
  EXPECT_EQ(c.delta, JsonValue(""));
  EXPECT_EQ(c.reversal_instructions, JsonValue(false));
  EXPECT_TRUE(c.reversible);
  EXPECT_EQ(cbor_of(c)[0], 0xa9);
  // A default covers a missing key, not an explicit null: `reversible` was left out above without
  // an error, but null is refused here.
  EXPECT_EQ(read_error<StateSnapshot>(R"({"resource_id":"r","resource_type":"t","reversible":null})"),
            "invalid type: null, expected a boolean");
}

TEST(AttachmentsInPacket, AbsentAttachmentsAreNullInBothForms) {
  MemPacket p = MemPacket::create(PacketType::ToolCall, nullptr, Cid{}, "s", "p", Source{}, 0);
  std::string json = to_json(p);
  EXPECT_NE(json.find(R"("tool_interaction":null,"state_snapshot":null)"), std::string::npos);
  // Drop both keys: they read as absent.
  const std::string both = R"("tool_interaction":null,"state_snapshot":null,)";
  // The removed text includes its trailing comma, so what remains is still valid JSON. That works
  // because another member follows `state_snapshot`.
  json.replace(json.find(both), both.size(), "");
  EXPECT_EQ(read_ok<MemPacket>(json), p);

  // Attachments that are present but hold little more than defaults must come back as present, not
  // collapse into the absent state tested above.
  p.tool_interaction = ToolInteraction{};
  p.tool_interaction->tool_name = "t";
  p.state_snapshot = StateSnapshot{};
  EXPECT_EQ(read_ok<MemPacket>(to_json(p)), p);
}

}  // namespace
}  // namespace qel
