/*
 * Checks how signals are queued, what they do to the agent that receives them and which sends are
 * refused. SendSignal is a kernel call with admission and an audit entry, while deliver_signal
 * reaches the queue directly and logs nothing. Both add to the pending list in the receiver's
 * record, which holds at most 64. Terminate, suspend and resume can also change the receiver's
 * status and phase on delivery, whatever handlers it has registered.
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

class SignalTest : public KernelFixture {
 protected:
  // Makes the call as "from", so it is the sender that must pass admission; the receiver's state
  // plays no part in that unless both are the same agent.
  SyscallResult send(const std::string& from, const std::string& to,
                     AgentSignal::Value signal) {
    return call(from, Op::SendSignal, payload::SendSignal{to, signal_of(signal)});
  }
};

TEST_F(SignalTest, QueueKeepsTheNewest64) {
  const std::string a = add_active("alpha", "ns:alpha");
  // The number in each warning serves as a label, so the front and back of the queue tell which
  // signals were dropped.
  for (uint64_t i = 0; i < 63; ++i) send(a, a, AgentSignal::TokenBudgetWarning{i});
  ASSERT_EQ(agent(a).pending_signals.size(), 63u);

  send(a, a, AgentSignal::TokenBudgetWarning{63});  // 63 -> 64, nothing dropped
  // A reference, so the later checks see the queue as it is after each send.
  auto& pending = agent(a).pending_signals;
  ASSERT_EQ(pending.size(), 64u);
  EXPECT_EQ(pending.front(), signal_of(AgentSignal::TokenBudgetWarning{0}));

  send(a, a, AgentSignal::TokenBudgetWarning{64});  // 64 -> 64, oldest gone
  ASSERT_EQ(pending.size(), 64u);
  EXPECT_EQ(pending.front(), signal_of(AgentSignal::TokenBudgetWarning{1}));
  EXPECT_EQ(pending.back(), signal_of(AgentSignal::TokenBudgetWarning{64}));

  // A list that grew past the bound by other means is cut back in one step.
  pending.resize(200, signal_of(AgentSignal::Kill{}));
  // 200 queued signals and the new one make 201, of which 137 must go. Dropping one per send would
  // leave 200.
  send(a, a, AgentSignal::Interrupt{});
  EXPECT_EQ(pending.size(), 64u);
  EXPECT_EQ(pending.back(), signal_of(AgentSignal::Interrupt{}));
}

TEST_F(SignalTest, EffectsDependOnTheReceiversStatus) {
  struct Case {
    AgentSignal::Value signal;
    AgentStatus status_before;
    AgentPhase phase_before;
    AgentStatus status_after;
    AgentPhase phase_after;
    bool terminated_at_set;
  };
  using S = AgentStatus;
  using P = AgentPhase;
  // Terminate takes effect even on a completed agent. Suspend works on a running agent and not on
  // a waiting one; resume works only on a suspended one and makes its phase Active, even from
  // ReadOnly. Kill and interrupt change neither status nor phase.
  const Case cases[] = {
      {AgentSignal::Terminate{}, S::Suspended, P::Suspended, S::Terminated, P::Terminating, true},
      {AgentSignal::Terminate{}, S::Completed, P::Active, S::Terminated, P::Terminating, true},
      {AgentSignal::Suspend{}, S::Running, P::Active, S::Suspended, P::Suspended, false},
      {AgentSignal::Suspend{}, S::Waiting, P::Active, S::Waiting, P::Active, false},
      {AgentSignal::Resume{}, S::Suspended, P::ReadOnly, S::Running, P::Active, false},
      {AgentSignal::Resume{}, S::Running, P::Active, S::Running, P::Active, false},
      {AgentSignal::Kill{}, S::Running, P::Active, S::Running, P::Active, false},
      {AgentSignal::Interrupt{}, S::Running, P::Active, S::Running, P::Active, false},
  };
  // A sender of its own, so that the status given to a receiver cannot get the call refused.
  const std::string sender = add_active("sender", "ns:s");
  int n = 0;
  for (const Case& c : cases) {
    const std::string b = add_active("b" + std::to_string(n++), "ns:b");
    agent(b).status = c.status_before;
    agent(b).phase = c.phase_before;
    // A marker value: it stays 5 unless the signal sets the time, which is then 9000 + n, so 9001
    // for the first row.
    agent(b).terminated_at = 5;
    const auto last_active = agent(b).last_active_at;
    clock->wall = 9000 + n;
    const SyscallResult r = send(sender, b, c.signal);
    ASSERT_EQ(r.outcome, AuditOutcome::Success);
    EXPECT_EQ(r.audit.target, b);
    EXPECT_EQ(r.value, SyscallValue::none());
    EXPECT_EQ(agent(b).status, c.status_after) << n;
    EXPECT_EQ(agent(b).phase, c.phase_after) << n;
    EXPECT_EQ(agent(b).terminated_at, c.terminated_at_set ? 9000 + n : 5) << n;
    // Receiving a signal does not count as activity, though the clock has moved on.
    EXPECT_EQ(agent(b).last_active_at, last_active);
    EXPECT_FALSE(agent(b).termination_reason.has_value());
    // The signal is queued even where it had no effect on the status.
    EXPECT_EQ(agent(b).pending_signals.back(), signal_of(c.signal));
  }
}

TEST_F(SignalTest, SelfSuspendLimitsAdmission) {
  const std::string a = add_active("alpha", "ns:alpha");
  // Admitted because the agent is still active when it makes the call; the suspension holds from
  // the next call on.
  ASSERT_EQ(send(a, a, AgentSignal::Suspend{}).outcome, AuditOutcome::Success);
  EXPECT_EQ(agent(a).phase, AgentPhase::Suspended);
  // A suspended agent cannot wake itself: the call is stopped at the phase check and never reaches
  // the resume. Another agent has to send it.
  const SyscallResult r = send(a, a, AgentSignal::Resume{});
  EXPECT_EQ(r.outcome, AuditOutcome::Denied);
  EXPECT_EQ(r.audit.audit_id, "phase_check");
}

TEST_F(SignalTest, RefusalsChangeNoQueue) {
  const std::string a = add_active("alpha", "ns:alpha");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    payload::SendSignal payload;
    std::string target;
    std::string audit_error;
    std::string value;
  };
  // One unknown receiver and three scores that are not finite. NaN needs its own row, since
  // comparisons with it are false and a plain range check could let it through.
  const Case cases[] = {
      {{"pid:999999", signal_of(AgentSignal::Kill{})}, "pid:999999",
       "Agent pid:999999 not found", "Agent pid:999999 not found"},
      {{a, signal_of(AgentSignal::SecurityAlert{std::nan("")})}, a,
       "Invalid signal: threat_score must be finite", "Invalid signal"},
      {{a, signal_of(AgentSignal::SecurityAlert{inf})}, a,
       "Invalid signal: threat_score must be finite", "Invalid signal"},
      {{a, signal_of(AgentSignal::SecurityAlert{-inf})}, a,
       "Invalid signal: threat_score must be finite", "Invalid signal"},
  };
  for (const Case& c : cases) {
    const SyscallResult r = call(a, Op::SendSignal, c.payload);
    EXPECT_EQ(r.outcome, AuditOutcome::Failed);
    EXPECT_EQ(r.audit.target, c.target);
    EXPECT_EQ(r.audit.error, c.audit_error);
    EXPECT_EQ(r.value, SyscallValue::error(c.value));
  }
  EXPECT_TRUE(agent(a).pending_signals.empty());
  // A finite score is accepted, so the refusals above are due to the value and not to the type of
  // signal.
  EXPECT_EQ(send(a, a, AgentSignal::SecurityAlert{0.75}).outcome,
            AuditOutcome::Success);
}

TEST_F(SignalTest, DeliveryLogsNothingAndIgnoresUnknownAgents) {
  const std::string a = add_active("alpha", "ns:alpha");
  const uint64_t next = kernel.next_audit_id();
  kernel.deliver_signal(a, signal_of(AgentSignal::Kill{}));
  // An unknown receiver is passed over without an exception or a log entry, whereas SendSignal
  // reports it as an error.
  kernel.deliver_signal("pid:424242", signal_of(AgentSignal::Kill{}));
  EXPECT_EQ(kernel.next_audit_id(), next);
  EXPECT_EQ(agent(a).pending_signals.size(), 1u);
}

TEST_F(SignalTest, HandlersAreStoredOnePerTypeNewestLast) {
  const std::string a = add_active("alpha", "ns:alpha");
  const auto handler = [](std::string type, SignalHandlerAction::Value action) {
    return payload::RegisterSignalHandler{SignalHandler{std::move(type), {action}}};
  };
  call(a, Op::RegisterSignalHandler, handler("terminate", SignalHandlerAction::Ignore{}));
  call(a, Op::RegisterSignalHandler, handler("suspend", SignalHandlerAction::Ignore{}));
  call(a, Op::RegisterSignalHandler, handler("kill", SignalHandlerAction::Default{}));
  // The second handler for "terminate" replaces the first and goes to the end: terminate, suspend,
  // kill becomes suspend, kill, terminate.
  const SyscallResult r = call(
      a, Op::RegisterSignalHandler, handler("terminate", SignalHandlerAction::Default{}));
  EXPECT_EQ(r.outcome, AuditOutcome::Success);
  EXPECT_EQ(r.audit.target, "terminate");

  std::vector<std::string> types;
  for (const SignalHandler& h : agent(a).signal_handlers) types.push_back(h.signal_type);
  EXPECT_EQ(types, (std::vector<std::string>{"suspend", "kill", "terminate"}));
  // The action is replaced too: Default now, not the Ignore registered first.
  EXPECT_EQ(agent(a).signal_handlers.back().action.value,
            SignalHandlerAction::Value{SignalHandlerAction::Default{}});

  // Stored, never run: an "ignore" handler does not stop a suspend.
  send(a, a, AgentSignal::Suspend{});
  EXPECT_EQ(agent(a).status, AgentStatus::Suspended);
}

}  // namespace
}  // namespace qel
