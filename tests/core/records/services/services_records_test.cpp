/*
 * Checks the JSON of the service records: agent cards, tool results, compute groups and usage,
 * bridges, channels and queue entries. Each test builds records in C++ and compares the written
 * text or JSON value with a fixed one, and some read the text back and compare records. Unlike a
 * record that writes null for an absent optional, the cards, tool results and usage records here
 * leave the key out. The last test covers the text names of the task states and which of them are
 * final.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/records/services/a2a_channel.h"
#include "core/records/services/agent_card.h"
#include "core/records/services/compute_records.h"
#include "core/records/services/llm_queue_entry.h"
#include "core/records/services/mcp_bridge.h"
#include "core/records/services/tool_call_result.h"

namespace qel {
namespace {

// Builds a card with no optional field set, as the base for the tests. The two empty braces in the
// did are public_key_hex and controller. The initializer goes by position, so reordering the
// members of that struct would shift the values.
AgentCard bare_card() {
  AgentCard card;
  card.did = DidVerificationMethod{"did:key:z1", "Ed25519", {}, {}, 5, false};
  card.name = "scout";
  card.version = "1.0";
  card.updated_at = -3;
  return card;
}

TEST(AgentCardJson, OptionalKeysOnlyWhenPresent) {
  // Absent optionals leave no key behind, but the empty capabilities and services lists are still
  // written as [], and revoked is written even when false.
  EXPECT_EQ(to_json(bare_card()),
            R"({"did":{"did":"did:key:z1","method":"Ed25519","created_at":5,)"
            R"("revoked":false},"name":"scout","version":"1.0",)"
            R"("capabilities":[],"services":[],"updated_at":-3})");

  AgentCard full = bare_card();
  full.did.public_key_hex = "ab";
  full.did.controller = "did:key:c";
  full.did.revoked = true;
  full.description = "finds";
  full.capabilities = {"search", "read"};
  full.services = {DidService{"svc", "A2A", "https://x/a2a"}};
  // operator is a C++ keyword, so the member has a trailing underscore while the JSON key stays
  // plain.
  full.operator_ = "ops";
  full.privacy_policy_url = "https://x/p";
  full.signature = "sig";
  EXPECT_EQ(to_json(full),
            R"({"did":{"did":"did:key:z1","method":"Ed25519","public_key_hex":"ab",)"
            R"("controller":"did:key:c","created_at":5,"revoked":true},)"
            R"("name":"scout","description":"finds","version":"1.0",)"
            R"("capabilities":["search","read"],"services":[{"id":"svc",)"
            R"("service_type":"A2A","service_endpoint":"https://x/a2a"}],)"
            R"("operator":"ops","privacy_policy_url":"https://x/p",)"
            R"("updated_at":-3,"signature":"sig"})");

  // The bare card shows that left-out keys read back as absent, the full one that no optional
  // value is lost.
  for (const AgentCard& card : {bare_card(), full}) {
    auto back = from_json<AgentCard>(to_json(card));
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(back.value(), card);
  }
}

TEST(ToolCallResultJson, ErrorKeyLeftOutWhenAbsent) {
  // A null content is a value and is written, whereas an absent error loses its key.
  ToolCallResult result{"t", nullptr, true, std::nullopt, 0};
  EXPECT_EQ(to_json(result),
            R"({"tool_name":"t","content":null,"success":true,"duration_ms":0})");
  // z is given before a, but the expected text has a first: keys inside a free-form value are
  // written sorted, while the keys of the record keep their declared order.
  result.content = JsonValue{{"z", 1}, {"a", {true, 2.5}}};
  result.error = "boom";
  result.duration_ms = 12;
  EXPECT_EQ(to_json(result),
            R"({"tool_name":"t","content":{"a":[true,2.5],"z":1},"success":true,)"
            R"("error":"boom","duration_ms":12})");
}

TEST(ComputeRecordsJson, ValuesKeepKeysSortedCidOnlyWhenPresentAndNullForNonFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double number;
    JsonValue expected;
  };
  // Each row pairs a number with the JSON value expected for it. NaN and both infinities have no
  // JSON form and become null, while 0.0 stays a number.
  const Case cases[] = {
      {1.5, 1.5}, {0.0, 0.0}, {std::nan(""), nullptr}, {inf, nullptr}, {-inf, nullptr}};
  for (const Case& c : cases) {
    ComputeCgroup group{"g", 10, 2, c.number, "cc", {"a", "b"}};
    const JsonValue v = to_json_value(group);
    EXPECT_EQ(v["compute_weight"], c.expected) << c.number;
    // Comparing the dumped text pins the spelling of numbers and the order of keys as well as the
    // values.
    EXPECT_EQ(v.dump(),
              JsonValue({{"children", {"a", "b"}}, {"compute_weight", c.expected},
                         {"cost_center", "cc"}, {"name", "g"},
                         {"token_quota_daily", 10}, {"token_quota_hourly", 2}})
                  .dump());

    // The last member, cid, is left empty at first, so its key must be missing. Once it is set
    // below, the object has nine keys, one for each member initialized here.
    ComputeUsageRecord usage{"pid:000001", "g", "m", 3, 4, c.number, 9, -1, {}};
    JsonValue u = to_json_value(usage);
    EXPECT_FALSE(u.contains("cid"));
    EXPECT_EQ(u["cost_usd"], c.expected);
    EXPECT_EQ(u["timestamp"], -1);
    usage.cid = "bafy";
    u = to_json_value(usage);
    EXPECT_EQ(u["cid"], "bafy");
    EXPECT_EQ(u.size(), 9u);
  }
  // UINT64_MAX does not fit a signed 64-bit integer and a double cannot hold it exactly, so this
  // fails unless token counts stay unsigned integers all the way.
  ComputeUsageRecord usage{"p", "g", "m", UINT64_MAX, 0, 0.25, 0, 0, {}};
  EXPECT_EQ(to_json_value(usage)["input_tokens"].get<uint64_t>(), UINT64_MAX);
}

TEST(ServiceRecordsJson, BridgesChannelsAndQueueEntriesRoundTrip) {
  McpBridge bridge{"b1", "files", "pid:000001",
                   {McpToolSpec{"read", "reads", {{"path", "string", "file", 0}},
                                "text", "fs"}},
                   7, true};
  A2aChannel channel{"c1", "pid:000002", "peer", "task", {}, 8, true,
                     A2aTaskState::InputRequired};
  // One message with a part inside makes the round trip cover nested records as well as an absent
  // optional.
  channel.messages.push_back(A2aMessage{
      "m1", "user", {A2aMessagePart{"text", "hi"}}, "a", "b", std::nullopt, 99});
  LlmQueueEntry entry{"pid:000001", "c", "tag", 1000, 100.5, -2,
                      AgentPriority::RealTime};

  auto b = from_json<McpBridge>(to_json(bridge));
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.value(), bridge);
  auto c = from_json<A2aChannel>(to_json(channel));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value(), channel);
  // The two-word state must appear with an underscore. The round trip alone would also pass with
  // another spelling, as long as reader and writer agreed on it.
  EXPECT_NE(to_json(channel).find(R"("task_state":"input_required")"),
            std::string::npos);
  // The queue entry is compared as exact text, which fixes its key order, the fraction in
  // virtual_time and the name real_time.
  EXPECT_EQ(to_json(entry),
            R"({"agent_pid":"pid:000001","call_id":"c","call_tag":"tag",)"
            R"("estimated_tokens":1000,"virtual_time":100.5,"enqueued_at":-2,)"
            R"("priority":"real_time"})");
}

TEST(A2aTaskStateTexts, SnakeAndFinal) {
  struct Case {
    A2aTaskState state;
    std::string_view text;
    bool final_state;
  };
  // input_required is not final, as the task can still go on; completed, failed and cancelled are.
  // The loop also maps each text back to its state, so the names must work in both directions.
  const Case cases[] = {{A2aTaskState::Submitted, "submitted", false},
                        {A2aTaskState::Working, "working", false},
                        {A2aTaskState::InputRequired, "input_required", false},
                        {A2aTaskState::Completed, "completed", true},
                        {A2aTaskState::Failed, "failed", true},
                        {A2aTaskState::Cancelled, "cancelled", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(snake_name(c.state), c.text);
    EXPECT_EQ(is_final(c.state), c.final_state) << c.text;
    EXPECT_EQ(enum_from_snake<A2aTaskState>(c.text), c.state);
  }
}

}  // namespace
}  // namespace qel
