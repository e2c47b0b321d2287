/*
 * Runs token usage and compute records through kernel calls under a hand-set wall clock, then
 * checks the agent's counters, its queued signals, the audit entries and the stored packets. Token
 * usage adds to totals on the calling agent and, where a budget is set, to daily and hourly
 * windows that restart once the clock reaches their ends. Compute records instead become packets
 * in the kernel's store. Calls within a test build on each other's counts and clock, so their
 * order matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace qel {
namespace {

using Op = KernelOperation;

class BudgetTest : public KernelFixture {
 protected:
  // The default cost of 0.5 is exact in binary, so summed costs can be compared without rounding
  // error.
  SyscallResult usage(const std::string& pid, uint64_t tokens, double cost = 0.5) {
    return call(pid, Op::RecordTokenUsage, payload::RecordTokenUsage{"gpt", tokens, cost});
  }
};

TEST_F(BudgetTest, DailyWindowSignals) {
  const std::string a = add_active("alpha", "ns:alpha");
  const std::string b = add_active("beta", "ns:beta");
  TokenBudget budget;
  budget.agent_pid = b;  // stored on the caller all the same
  budget.daily_limit = 1000;
  SyscallResult r = call(a, Op::SetTokenBudget, payload::SetTokenBudget{budget});
  EXPECT_EQ(r.audit.target, "daily=1000");
  ASSERT_TRUE(agent(a).token_budget.has_value());
  EXPECT_FALSE(agent(b).token_budget.has_value());

  // The budget was set without window ends, so the first usage opens both windows, each end
  // counted in milliseconds from the clock: one day gives 86,410,000 and one hour 3,610,000.
  clock->wall = 10'000;
  r = usage(a, 500);
  EXPECT_EQ(r.outcome, AuditOutcome::Success);
  EXPECT_EQ(r.audit.target, "tokens=500 model=gpt");
  EXPECT_EQ(agent(a).token_budget->reset_at_daily, 10'000 + 86'400'000);
  EXPECT_EQ(agent(a).token_budget->reset_at_hourly, 10'000 + 3'600'000);
  EXPECT_TRUE(agent(a).pending_signals.empty());

  // Running totals against the limit of 1000: 500 queued nothing, 800 queues a warning carrying
  // the 200 left, 1000 queues exhausted, and 1001 queues it again. Usage past the limit is still
  // counted, not refused.
  usage(a, 300);
  usage(a, 200);
  usage(a, 1);
  EXPECT_EQ(agent(a).pending_signals,
            (std::vector<AgentSignal>{
                signal_of(AgentSignal::TokenBudgetWarning{200}),
                signal_of(AgentSignal::TokenBudgetExhausted{}),
                signal_of(AgentSignal::TokenBudgetExhausted{})}));
  EXPECT_EQ(agent(a).token_budget->used_today, 1001u);
  EXPECT_EQ(agent(a).total_tokens_consumed, 1001u);
  EXPECT_DOUBLE_EQ(agent(a).total_cost_usd, 2.0);
}

TEST_F(BudgetTest, WindowsResetWhenDueAndNeverWrap) {
  const std::string a = add_active("alpha", "ns:alpha");
  TokenBudget budget;
  budget.daily_limit = 0;
  budget.used_today = 900;
  budget.used_this_hour = 50;
  budget.reset_at_daily = 5000;
  budget.reset_at_hourly = 9000;
  call(a, Op::SetTokenBudget, payload::SetTokenBudget{budget});
  clock->wall = 5000;  // at the daily end: reset; before the hourly one: kept
  usage(a, 10);
  // The daily count drops its 900 before the 10 is added, while the hourly count goes from 50 to
  // 60.
  EXPECT_EQ(agent(a).token_budget->used_today, 10u);
  EXPECT_EQ(agent(a).token_budget->used_this_hour, 60u);
  EXPECT_EQ(agent(a).token_budget->reset_at_hourly, 9000);

  // Added to the 10 already counted, this would wrap to 9; the counters stop at the maximum
  // instead.
  usage(a, UINT64_MAX);
  EXPECT_EQ(agent(a).token_budget->used_today, UINT64_MAX);
  EXPECT_EQ(agent(a).total_tokens_consumed, UINT64_MAX);
  EXPECT_TRUE(agent(a).pending_signals.empty());  // daily limit 0: no signal

  // An end of 0 makes the daily window due again, and the hourly end of 9000 has passed too.
  // Adding a day or an hour to this clock would overflow, so both new ends are held at INT64_MAX.
  agent(a).token_budget->reset_at_daily = 0;
  clock->wall = INT64_MAX - 5;
  usage(a, 1);
  EXPECT_EQ(agent(a).token_budget->reset_at_daily, INT64_MAX);
  EXPECT_EQ(agent(a).token_budget->reset_at_hourly, INT64_MAX);
}

TEST_F(BudgetTest, UsageWithoutBudgetStillCounts) {
  const std::string a = add_active("alpha", "ns:alpha");
  usage(a, 7, 0.25);
  EXPECT_EQ(agent(a).total_tokens_consumed, 7u);
  EXPECT_DOUBLE_EQ(agent(a).total_cost_usd, 0.25);
}

TEST_F(BudgetTest, UnusableCostsAreRefused) {
  const std::string a = add_active("alpha", "ns:alpha");
  const double inf = std::numeric_limits<double>::infinity();
  const double max = std::numeric_limits<double>::max();
  // The largest double is accepted here, while the total is still zero. The same cost is refused
  // in the loop because adding it to this total would give infinity.
  usage(a, 1, max);
  const AgentControlBlock before = agent(a);
  for (double cost : {std::nan(""), inf, -inf, -0.01, max}) {
    const SyscallResult r = usage(a, 5, cost);
    EXPECT_EQ(r.outcome, AuditOutcome::Failed) << cost;
    EXPECT_FALSE(r.audit.target.has_value());
    EXPECT_EQ(r.audit.error, "Invalid cost_usd: must be finite and not negative");
    EXPECT_EQ(r.value, SyscallValue::error("Invalid cost"));
  }
  // A refused call changes nothing on the agent: its 5 tokens are not counted either.
  EXPECT_EQ(agent(a), before);
  // Negative zero is not below zero, so it passes the check and leaves the total as it was.
  EXPECT_EQ(usage(a, 5, -0.0).outcome, AuditOutcome::Success);
  EXPECT_EQ(agent(a).total_cost_usd, max);
}

TEST_F(BudgetTest, ComputeRecordsBecomePackets) {
  const std::string a = add_active("alpha", "ns:alpha");
  clock->wall = 4242;
  SyscallResult r = call(a, Op::RegisterCgroup,
                         payload::RegisterCgroup{ComputeCgroup{"gpu", 1, 2, 0.5, "cc", {}}});
  EXPECT_EQ(r.outcome, AuditOutcome::Success);
  EXPECT_EQ(r.audit.target, "gpu");
  // The text reply travels in the error form of SyscallValue even though the call succeeded, so
  // outcome, not as_error(), tells success from failure.
  EXPECT_EQ(r.value, SyscallValue::error("cgroup:gpu"));
  ASSERT_EQ(kernel.packets().size(), 1u);
  const MemPacket group = kernel.packets().begin()->second;
  EXPECT_EQ(group.pipeline_id, "sys:compute:cgroups");
  EXPECT_EQ(group.subject_id, "gpu");
  EXPECT_EQ(group.content.packet_type, PacketType::Decision);
  EXPECT_EQ(group.provenance.source, (Source{SourceKind::Tool, a}));
  EXPECT_EQ(group.content.payload["compute_weight"], 0.5);
  // The packet enters the store without being indexed under a namespace or charged to the caller's
  // memory region.
  EXPECT_TRUE(kernel.namespace_index().empty());
  EXPECT_EQ(agent(a).memory_region.used_packets, 0u);

  r = call(a, Op::RecordComputeUsage,
           payload::RecordComputeUsage{ComputeUsageRecord{"pid:000009", "gpu", "m", 1, 2,
                                                          std::nan(""), 3, 4, {}}});
  EXPECT_EQ(r.audit.target, "gpu");
  ASSERT_NE(r.value.as_error(), nullptr);
  std::optional<MemPacket> stored_usage;
  // The reply holds the new packet's identifier as text, so the packet is found by comparing each
  // key's text form.
  for (const auto& [cid, p] : kernel.packets())
    if (cid.to_string() == *r.value.as_error()) stored_usage = p;
  ASSERT_TRUE(stored_usage.has_value());
  EXPECT_EQ(stored_usage->pipeline_id, "sys:compute:usage");
  EXPECT_EQ(stored_usage->subject_id, "pid:000009");
  // A NaN cost does not fail this call, unlike token usage; the payload holds null in its place.
  EXPECT_TRUE(stored_usage->content.payload["cost_usd"].is_null());
  EXPECT_FALSE(stored_usage->content.payload.contains("cid"));

  const SyscallResult check = call(a, Op::IntegrityCheck);
  EXPECT_EQ(check.value, SyscallValue::boolean(true)) << check.audit.error.value_or("");
}

// The same usage recorded again in the same millisecond is the same
// packet: it keeps the tier it was moved to, as a rewritten memory packet
// does.
TEST_F(BudgetTest, RecordingTheSameUsageAgainKeepsTheTier) {
  const std::string a = add_active("alpha", "ns:alpha");
  const auto record = [&]() {
    const SyscallResult r = call(a, Op::RecordComputeUsage,
                                 payload::RecordComputeUsage{ComputeUsageRecord{
                                     "pid:000009", "gpu", "m", 1, 2, 0.5, 3, 4, {}}});
    EXPECT_EQ(r.outcome, AuditOutcome::Success);
    return r.value.as_error() ? Cid::parse(*r.value.as_error()).value() : Cid();
  };
  // The clock stays put between the two recordings, so equal content gives an equal identifier.
  // Moving to Cold in between shows whether the second recording overwrites the stored packet.
  const Cid cid = record();
  ASSERT_EQ(call(a, Op::MemDemote, payload::MemTierChange{cid, MemoryTier::Cold}).outcome,
            AuditOutcome::Success);
  EXPECT_EQ(record(), cid);
  EXPECT_EQ(kernel.packets().size(), 1u);
  EXPECT_EQ(kernel.get_packet(cid)->tier, MemoryTier::Cold);
  EXPECT_EQ(call(a, Op::IntegrityCheck).value, SyscallValue::boolean(true));
}

}  // namespace
}  // namespace qel
