/*
 * Checks the JSON form of an agent control block against fixed texts: what `create` fills in, how
 * a block is written, and which documents read back or fail with which message. The cases build on
 * `fresh()` and on two texts for that same block, the full written form and a shorter one with
 * just the required keys, from which pieces are cut, replaced or added. Comparisons are exact, so
 * key order, number format and error wording are all pinned.
 */
#include "core/records/control/agent_control_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "control_test_util.h"

namespace qel {
namespace {

using testing::expect_outcomes;
using testing::read_ok;
using testing::read_outcome;

// Embedded in the full, short and array forms alike, so a change to the region's keys or defaults
// is made here once. Its namespace has to match the one `fresh()` passes.
constexpr std::string_view kRegion =
    R"({"namespace":"ns:alpha","quota_packets":0,"quota_tokens":0,"quota_bytes":0,)"
    R"("used_packets":0,"used_tokens":0,"used_bytes":0,"protection":{"read":true,)"
    R"("write":true,"execute":true,"share":false,"evict":true,"requires_approval":false},)"
    R"("eviction_policy":"lru","sealed":false})";

// Holds 30 of the 31 fields: an absent `token_budget` is left out, while other absent values such
// as `agent_role` and `model` are written as null.
const std::string kFreshBlock =
    R"({"agent_pid":"pid:000001","agent_name":"alpha","agent_role":null,"status":"registered",)"
    R"("priority":128,"namespace":"ns:alpha","memory_region":)" + std::string(kRegion) +
    R"(,"active_sessions":[],"total_packets":0,"total_tokens_consumed":0,)"
    R"("total_cost_usd":0.0,"capabilities":[],"readable_namespaces":[],)"
    R"("writable_namespaces":[],"allowed_tools":[],"model":null,"framework":null,)"
    R"("parent_pid":null,"child_pids":[],"registered_at":5,"last_active_at":5,)"
    R"("terminated_at":null,"termination_reason":null,"phase":"registered","role":"writer",)"
    R"("namespace_mounts":[],"tool_bindings":[],"signal_handlers":[],"pending_signals":[],)"
    R"("agent_priority":"normal"})";

// The eight required keys of a fresh block, in an order that is not the
// declaration order.
const std::string kRequiredOnly =
    R"({"last_active_at":5,"registered_at":5,"memory_region":)" + std::string(kRegion) +
    R"(,"namespace":"ns:alpha","priority":128,"status":"registered",)"
    R"("agent_name":"alpha","agent_pid":"pid:000001"})";

AgentControlBlock fresh() { return AgentControlBlock::create("pid:000001", "alpha", "ns:alpha", 5); }

// `kRequiredOnly` with one more member spliced in front.
std::string with(std::string_view member) {
  // Cutting the first character removes the base's opening brace, so `member` must be complete and
  // carry no trailing comma. A key that the base also has is then met a second time inside the
  // base, which is how the duplicate `agent_pid` case arises.
  return "{" + std::string(member) + "," + kRequiredOnly.substr(1);
}

TEST(AgentControlBlockTest, CreateSetsTheRegistrationDefaults) {
  const AgentControlBlock b = fresh();
  EXPECT_EQ(b.agent_pid, "pid:000001");
  EXPECT_EQ(b.agent_name, "alpha");
  EXPECT_EQ(b.namespace_, "ns:alpha");
  EXPECT_EQ(b.memory_region.namespace_, "ns:alpha");
  EXPECT_EQ(b.status, AgentStatus::Registered);
  EXPECT_EQ(b.phase, AgentPhase::Registered);
  EXPECT_EQ(b.role, AgentRole(AgentRole::Writer));
  EXPECT_EQ(b.agent_priority, AgentPriority::Normal);
  // The numeric `priority` and the named `agent_priority` are separate fields, each with its own
  // default.
  EXPECT_EQ(b.priority, 128);
  EXPECT_EQ(b.registered_at, 5);
  EXPECT_EQ(b.last_active_at, 5);
  EXPECT_FALSE(b.token_budget.has_value());
  EXPECT_EQ(b.memory_region.protection, MemoryProtection{});
  EXPECT_TRUE(b.memory_region.protection.write);
  EXPECT_FALSE(b.memory_region.protection.share);
  EXPECT_EQ(b.memory_region.eviction_policy, EvictionPolicy::Lru);
}

TEST(AgentControlBlockTest, FreshBlockIsWrittenExactly) {
  EXPECT_EQ(to_json(fresh()), kFreshBlock);
}

TEST(AgentControlBlockTest, FullAndRequiredOnlyFormsReadAsTheFreshBlock) {
  EXPECT_EQ(read_ok<AgentControlBlock>(kFreshBlock), fresh());
  EXPECT_EQ(read_ok<AgentControlBlock>(kRequiredOnly), fresh());
  // The short text has its keys out of order, so this also shows that the output order does not
  // depend on the input.
  EXPECT_EQ(to_json(read_ok<AgentControlBlock>(kRequiredOnly)), kFreshBlock);
}

TEST(AgentControlBlockTest, TokenBudgetIsWrittenLastOnlyWhenPresent) {
  AgentControlBlock b = fresh();
  b.token_budget = TokenBudget{.agent_pid = "pid:000001", .cost_center = "ops"};
  const std::string json = to_json(b);
  const std::string budget =
      R"(,"token_budget":{"agent_pid":"pid:000001","daily_limit":0,"hourly_limit":0,)"
      R"("burst_limit":0,"used_today":0,"used_this_hour":0,"cost_center":"ops",)"
      R"("reset_at_daily":0,"reset_at_hourly":0,"enforce":true}})";
  // The fresh text loses its closing brace here; the budget literal ends in two braces, one for
  // itself and one for the block.
  EXPECT_EQ(json, kFreshBlock.substr(0, kFreshBlock.size() - 1) + budget);
  EXPECT_EQ(read_ok<AgentControlBlock>(json), b);
  // An explicit null budget reads the same as a missing key.
  EXPECT_EQ(read_ok<AgentControlBlock>(with(R"("token_budget":null)")), fresh());
}

TEST(AgentControlBlockTest, ObjectFormErrors) {
  std::string no_priority = kRequiredOnly;
  // The counts are the exact lengths of the pieces, 15 here and 22 for the status below, trailing
  // comma included. A wrong count would leave malformed JSON and a different error.
  no_priority.erase(no_priority.find(R"("priority":128,)"), 15);
  std::string no_status_priority = no_priority;
  no_status_priority.erase(no_status_priority.find(R"("status":"registered",)"), 22);
  // Missing fields are reported in declaration order, not text order: with both gone, `status` is
  // named although `priority` stood before it. A default covers an absent key but not a null one,
  // as `active_sessions` shows.
  expect_outcomes<AgentControlBlock>({
      {no_priority, "missing field `priority`"},
      {no_status_priority, "missing field `status`"},
      {"{}", "missing field `agent_pid`"},
      {with(R"("model":null,"model":"gpt")"), "duplicate field `model`"},
      {with(R"("agent_pid":"x")"), "duplicate field `agent_pid`"},
      {with(R"("active_sessions":null)"),
       "invalid type: null, expected a sequence"},
      {with(R"("phase":null)"), "expected value"},
      {with(R"("total_packets":-1)"), "invalid value: integer `-1`, expected u64"},
      {with(R"("registered_at":1.5)"),
       "invalid type: floating point `1.5`, expected i64"},
      {with(R"("agent_role":7)"), "invalid type: integer `7`, expected a string"},
      {with(R"("token_budget":nul)"), "expected ident"},
      {"[]", "invalid length 0, expected struct AgentControlBlock with 31 elements"},
      {"\"alpha\"",
       "invalid type: string \"alpha\", expected struct AgentControlBlock"},
  });
  // A priority outside u8 in either direction.
  std::string high = kRequiredOnly, low = kRequiredOnly;
  // The first "128" in the text is the priority, since the region before it has none. 256 is one
  // past the largest u8.
  high.replace(high.find("128"), 3, "256");
  low.replace(low.find("128"), 3, "-1");
  EXPECT_EQ(read_outcome<AgentControlBlock>(high),
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(read_outcome<AgentControlBlock>(low),
            "invalid value: integer `-1`, expected u8");
}

TEST(AgentControlBlockTest, ValuesReadAndWriteBack) {
  std::string doc = kRequiredOnly;
  doc.replace(doc.find(R"("registered_at":5)"), 17, R"("registered_at":-5)");
  // Takes the 64-bit fields to their limits, the lowest i64 and the highest u64, so a reader that
  // went through a double would lose digits. The integer 3 is accepted for a floating-point field
  // and comes back as 3.0.
  const AgentControlBlock b = read_ok<AgentControlBlock>(
      "{" + std::string(R"("total_cost_usd":3,"agent_role":"planner",)"
                        R"("role":{"custom":"ops"},"terminated_at":-9223372036854775808,)"
                        R"("total_packets":18446744073709551615,)") +
      doc.substr(1));
  EXPECT_EQ(b.registered_at, -5);
  EXPECT_EQ(b.total_cost_usd, 3.0);
  EXPECT_EQ(b.agent_role, "planner");
  EXPECT_EQ(b.role, AgentRole::custom("ops"));
  EXPECT_EQ(b.terminated_at, INT64_MIN);
  EXPECT_EQ(b.total_packets, UINT64_MAX);
  const std::string json = to_json(b);
  EXPECT_NE(json.find(R"("registered_at":-5,)"), std::string::npos);
  EXPECT_NE(json.find(R"("total_cost_usd":3.0,)"), std::string::npos);
  EXPECT_NE(json.find(R"("role":{"custom":"ops"},)"), std::string::npos);
  EXPECT_EQ(read_ok<AgentControlBlock>(json), b);
}

TEST(AgentControlBlockTest, NonFiniteCostIsWrittenAsNullAndRefusedOnRead) {
  AgentControlBlock b = fresh();
  b.total_cost_usd = std::numeric_limits<double>::quiet_NaN();
  const std::string json = to_json(b);
  // JSON has no NaN, so the written null cannot restore the value: such a block does not survive a
  // round trip.
  EXPECT_NE(json.find(R"("total_cost_usd":null,)"), std::string::npos);
  EXPECT_EQ(read_outcome<AgentControlBlock>(json), "invalid type: null, expected f64");
}

TEST(AgentControlBlockTest, ArrayFormTakesPositionsAndDefaults) {
  // Both prefixes stay unclosed so that the cases below can add elements or the final bracket.
  const std::string first7 =
      R"(["pid:000001","alpha",null,"registered",128,"ns:alpha",)" + std::string(kRegion);
  const std::string first23 =
      first7 + R"(,[],0,0,0.0,[],[],[],[],null,null,null,[],5,5,null,null)";
  // Positions 8 to 15 fall back to defaults, but `model` at position 16 does not, so the error
  // says 15 although 7 elements were given. In the object form the same key may be absent.
  EXPECT_EQ(read_outcome<AgentControlBlock>(first7 + "]"),
            "invalid length 15, expected struct AgentControlBlock with 31 elements");
  EXPECT_EQ(read_outcome<AgentControlBlock>(first7 + R"(,[],0,0,0.0,[],[],[],[],null,null,null,[],5,5,null])"),
            "invalid length 22, expected struct AgentControlBlock with 31 elements");
  // With 23 elements the remaining eight, from `phase` to `token_budget`, all take defaults.
  EXPECT_EQ(read_ok<AgentControlBlock>(first23 + "]"), fresh());
  const std::string all31 =
      first23 + R"(,"registered","writer",[],[],[],[],"normal",null)";
  EXPECT_EQ(read_ok<AgentControlBlock>(all31 + "]"), fresh());
  // Once 31 elements are read the array must close: another value and a dangling comma give
  // different errors.
  EXPECT_EQ(read_outcome<AgentControlBlock>(all31 + ",1]"), "trailing characters");
  EXPECT_EQ(read_outcome<AgentControlBlock>(all31 + ",]"), "trailing comma");
}

}  // namespace
}  // namespace qel
