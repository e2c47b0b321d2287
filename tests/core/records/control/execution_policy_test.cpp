/*
 * Checks the JSON form of execution policies and of the phase transitions, rate limits and budgets
 * inside them. A policy needs its role, operations and transitions, while its rate limits and
 * budget fall back to defaults; the tests pin those defaults, the written key order and the error
 * for each bad document. The budget is also tested alone, since all its fields may be left out.
 */
#include "core/records/control/execution_policy.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "control_test_util.h"

namespace qel {
namespace {

using testing::expect_outcomes;
using testing::read_ok;
using testing::read_outcome;
using testing::rewrite;

// Zero is the default for the four limits, but `enforce` defaults to true, so a budget that is
// left out is still marked as enforced.
constexpr std::string_view kDefaultBudget =
    R"({"max_tokens_per_session":0,"max_cost_per_session_usd":0.0,)"
    R"("max_packets_per_minute":0,"max_tool_calls_per_session":0,"enforce":true})";

TEST(ExecutionPolicyTest, MissingMapAndBudgetTakeDefaults) {
  // The repeated `mem_write` is kept on reading and writing: the operations form a list, not a
  // set.
  const ExecutionPolicy p = read_ok<ExecutionPolicy>(
      R"({"phase_transitions":[],"allowed_ops":["mem_write","mem_write"],"role":"reader"})");
  EXPECT_TRUE(p.rate_limits.empty());
  EXPECT_EQ(p.budget, BudgetPolicy{});
  EXPECT_TRUE(p.budget.enforce);
  EXPECT_EQ(to_json(p), R"({"role":"reader","allowed_ops":["mem_write","mem_write"],)"
                        R"("phase_transitions":[],"rate_limits":{},"budget":)" +
                            std::string(kDefaultBudget) + "}");
}

TEST(ExecutionPolicyTest, RateLimitsAreKeptInByteOrderAndLaterKeysWin) {
  // A rate limit may be given by position and is written with its keys. `mem_write` appears twice,
  // and the later [7,8,9] replaces [1,2,3] without an error, because these are map keys; a
  // repeated struct field is refused instead.
  const ExecutionPolicy p = read_ok<ExecutionPolicy>(
      R"({"role":{"custom":"ops"},"allowed_ops":["a2_a_open_channel"],)"
      R"("phase_transitions":[{"to":"active","op":"agent_start","from":"registered"}],)"
      R"("rate_limits":{"mem_write":[1,2,3],"agent_start":[4,5,6],"Zed":[0,0,0],)"
      R"("mem_write":[7,8,9]},"budget":{"enforce":false}})");
  EXPECT_EQ(p.role, AgentRole::custom("ops"));
  EXPECT_EQ(p.rate_limits.at("mem_write"), (RateLimit{7, 8, 9}));
  const std::string json = to_json(p);
  // `Zed` comes first because an uppercase Z has a lower byte value than a lowercase a. The
  // transition's keys are put back into declared order, and the partly given budget gains its zero
  // limits while keeping `enforce` false.
  EXPECT_EQ(json,
            R"({"role":{"custom":"ops"},"allowed_ops":["a2_a_open_channel"],)"
            R"("phase_transitions":[{"from":"registered","op":"agent_start","to":"active"}],)"
            R"("rate_limits":{"Zed":{"max_per_second":0,"max_per_minute":0,"max_burst":0},)"
            R"("agent_start":{"max_per_second":4,"max_per_minute":5,"max_burst":6},)"
            R"("mem_write":{"max_per_second":7,"max_per_minute":8,"max_burst":9}},)"
            R"("budget":{"max_tokens_per_session":0,"max_cost_per_session_usd":0.0,)"
            R"("max_packets_per_minute":0,"max_tool_calls_per_session":0,"enforce":false}})");
  EXPECT_EQ(read_ok<ExecutionPolicy>(json), p);
}

TEST(ExecutionPolicyTest, ReadErrors) {
  const std::string base = R"("role":"admin","allowed_ops":[],"phase_transitions":[])";
  // The rate limits and the budget may be absent but not null. An operation name must match
  // exactly: `a2_a_open_channel` is known and `a2a_open_channel` is not. That message lists the
  // known operations in order, so adding one means extending the text here. In array form three
  // elements are enough, and a fifth of `[]` stands for a default budget.
  expect_outcomes<ExecutionPolicy>({
      {"{" + base + "}", ""},
      {R"({"allowed_ops":[]})", "missing field `role`"},
      {R"({"role":"admin","phase_transitions":[]})", "missing field `allowed_ops`"},
      {R"({"role":"admin","allowed_ops":[]})", "missing field `phase_transitions`"},
      {"{" + base + R"(,"rate_limits":{},"rate_limits":{}})", "duplicate field `rate_limits`"},
      {"{" + base + R"(,"rate_limits":[]})", "invalid type: sequence, expected a map"},
      {"{" + base + R"(,"rate_limits":null})", "invalid type: null, expected a map"},
      {"{" + base + R"(,"rate_limits":{"x":{"max_per_second":1}}})",
       "missing field `max_per_minute`"},
      {"{" + base + R"(,"budget":null})", "invalid type: null, expected struct BudgetPolicy"},
      {R"({"role":"root","allowed_ops":[],"phase_transitions":[]})",
       "unknown variant `root`, expected one of `reader`, `writer`, `admin`, `tool_agent`, "
       "`auditor`, `compactor`, `custom`"},
      {R"({"role":"admin","allowed_ops":["a2a_open_channel"],"phase_transitions":[]})",
       "unknown variant `a2a_open_channel`, expected one of `agent_register`, `agent_start`, "
       "`agent_suspend`, `agent_resume`, `agent_terminate`, `mem_alloc`, `mem_write`, "
       "`mem_read`, `mem_evict`, `mem_promote`, `mem_demote`, `mem_clear`, `mem_seal`, "
       "`session_create`, `session_close`, `session_compress`, `context_snapshot`, "
       "`context_restore`, `access_grant`, `access_revoke`, `access_check`, "
       "`garbage_collect`, `index_rebuild`, `integrity_check`, `port_create`, `port_bind`, "
       "`port_send`, `port_receive`, `port_close`, `port_delegate`, `tool_dispatch`, "
       "`send_signal`, `register_signal_handler`, `set_token_budget`, `record_token_usage`, "
       "`register_cgroup`, `record_compute_usage`, `llm_schedule`, `llm_dequeue`, "
       "`llm_scheduler_config`, `register_agent_did`, `revoke_agent_did`, "
       "`publish_agent_card`, `resolve_agent_card`, `mcp_register_bridge`, "
       "`mcp_invoke_tool`, `mcp_deregister_bridge`, `a2_a_open_channel`, "
       "`a2_a_send_message`, `a2_a_update_task_state`, `a2_a_close_channel`, "
       "`update_context`, `trim_context_window`, `get_context_pressure`"},
      {R"(["reader",[]])", "invalid length 2, expected struct ExecutionPolicy with 5 elements"},
      {R"(["reader",[],[]])", ""},
      {R"(["reader",[],[],{"a":[1,1,1]}])", ""},
      {R"(["reader",[],[],{},[],1])", "trailing characters"},
  });
}

TEST(PhaseTransitionTest, ReadErrors) {
  // All three fields are required, and the first one missing in declaration order is named: with
  // just `to` given, that is `from`. Names are checked on reading, so `running` fails as an
  // unknown phase.
  expect_outcomes<PhaseTransition>({
      {R"({"from":"active","to":"suspended"})", "missing field `op`"},
      {R"({"to":"suspended"})", "missing field `from`"},
      {R"({"from":"active","from":"active"})", "duplicate field `from`"},
      {R"(["active","agent_suspend"])",
       "invalid length 2, expected struct PhaseTransition with 3 elements"},
      {R"(["active","agent_suspend","suspended"])", ""},
      {R"(["running","agent_suspend","suspended"])",
       "unknown variant `running`, expected one of `registered`, `active`, `suspended`, "
       "`read_only`, `terminating`"},
  });
}

TEST(BudgetPolicyTest, EveryFieldDefaults) {
  EXPECT_EQ(read_ok<BudgetPolicy>("{}"), BudgetPolicy{});
  EXPECT_EQ(read_ok<BudgetPolicy>("[]"), BudgetPolicy{});
  // A single array element sets the first field, and the rest keep their defaults.
  BudgetPolicy five;
  five.max_tokens_per_session = 5;
  EXPECT_EQ(read_ok<BudgetPolicy>("[5]"), five);
  BudgetPolicy off;
  off.enforce = false;
  EXPECT_EQ(read_ok<BudgetPolicy>(R"({"enforce":false})"), off);
  // The integer 2 is accepted for a cost and written back as 2.0.
  EXPECT_EQ(rewrite<BudgetPolicy>(R"({"max_cost_per_session_usd":2})"),
            R"({"max_tokens_per_session":0,"max_cost_per_session_usd":2.0,)"
            R"("max_packets_per_minute":0,"max_tool_calls_per_session":0,"enforce":true})");
  // 4294967296 is 2^32, one more than a u32 can hold. `enforce` takes neither 1 nor null, so
  // numbers are not converted to booleans. The array form allows fewer than five elements but not
  // a sixth.
  expect_outcomes<BudgetPolicy>({
      {R"({"max_packets_per_minute":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"max_tokens_per_session":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"enforce":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"enforce":null})", "invalid type: null, expected a boolean"},
      {R"({"enforce":true,"enforce":true})", "duplicate field `enforce`"},
      {R"([0,0.5,0,0,true,0])", "trailing characters"},
  });
}

TEST(BudgetPolicyTest, NonFiniteCostIsWrittenAsNullAndRefusedOnRead) {
  BudgetPolicy b;
  // Negative infinity is treated like other non-finite values: it is written as null, which the
  // reader refuses for a number.
  b.max_cost_per_session_usd = -std::numeric_limits<double>::infinity();
  const std::string json = to_json(b);
  EXPECT_NE(json.find(R"("max_cost_per_session_usd":null)"), std::string::npos);
  EXPECT_EQ(read_outcome<BudgetPolicy>(json), "invalid type: null, expected f64");
}

}  // namespace
}  // namespace qel
