/*
 * Drives agents through start, suspend, resume and terminate, and checks the result, the audit
 * entry and the agent record after each call. Two gates are told apart: admission looks at the
 * agent's phase before a handler runs, and the handler then looks at its status. Tests that need a
 * combination the calls would not produce write the record directly through agent. Times are set
 * on the clock by hand, so each expected timestamp shows which call wrote it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "kernel_fixture.h"

namespace qel {
namespace {

using Op = KernelOperation;

class LifecycleTest : public KernelFixture {};

TEST_F(LifecycleTest, StartGivesTheDefaultContext) {
  const std::string a = add("alpha", "ns:alpha");
  // Moved after registration, so the last_active_at checked below can only come from the start.
  clock->wall = 1700000000500;
  // The payload belongs to another operation, and start succeeds regardless of it.
  const SyscallResult r = call(a, Op::AgentStart, payload::MemRead{Cid()});
  ASSERT_EQ(r.outcome, AuditOutcome::Success);
  EXPECT_EQ(r.value, SyscallValue::none());
  EXPECT_EQ(r.audit.target, a);
  EXPECT_EQ(agent(a).phase, AgentPhase::Active);
  EXPECT_EQ(agent(a).status, AgentStatus::Running);
  EXPECT_EQ(agent(a).last_active_at, 1700000000500);

  ExecutionContext want;
  want.agent_pid = a;
  want.session_id = "default";
  want.pipeline_id = "default";
  want.context_max_tokens = 128000;
  // Compares the whole context, so fields not set above must still have their default values.
  EXPECT_EQ(kernel.contexts().at(a), want);
}

TEST_F(LifecycleTest, StatusDecidesEachHandler) {
  struct Case {
    Op op;
    AgentPhase phase;  // set so that admission lets the call through
    AgentStatus before;
    AuditOutcome outcome;
    AgentPhase phase_after;
    AgentStatus status_after;
    std::string audit_error, value_error;
  };
  using P = AgentPhase;
  using S = AgentStatus;
  // Phase and status are set apart from each other to reach the handler's own check. In the second
  // row Registered passes admission, but Running makes start fail and both values stay as they
  // were. The audit entry and the returned value word the same failure differently, so each has
  // its own column.
  const Case cases[] = {
      {Op::AgentStart, P::Registered, S::Suspended, AuditOutcome::Success,
       P::Active, S::Running, "", ""},
      {Op::AgentStart, P::Registered, S::Running, AuditOutcome::Failed,
       P::Registered, S::Running, "Cannot start agent in state running",
       "Cannot start from state running"},
      {Op::AgentSuspend, P::Active, S::Waiting, AuditOutcome::Success,
       P::Suspended, S::Suspended, "", ""},
      {Op::AgentSuspend, P::Active, S::Completed, AuditOutcome::Failed,
       P::Active, S::Completed, "Cannot suspend agent in state completed",
       "Cannot suspend from state completed"},
      {Op::AgentResume, P::Suspended, S::Suspended, AuditOutcome::Success,
       P::Active, S::Running, "", ""},
      {Op::AgentResume, P::Suspended, S::Waiting, AuditOutcome::Failed,
       P::Suspended, S::Waiting, "Cannot resume agent in state waiting",
       "Cannot resume from state waiting"},
  };
  for (const Case& c : cases) {
    // A new agent for each row keeps one row's state out of the next; the repeated name and
    // namespace do not stop registration.
    const std::string pid = add("x", "ns:x");
    agent(pid).phase = c.phase;
    agent(pid).status = c.before;
    const SyscallResult r = call(pid, c.op);
    EXPECT_EQ(r.outcome, c.outcome) << snake_name(c.op);
    EXPECT_EQ(r.audit.target, pid);
    EXPECT_EQ(agent(pid).phase, c.phase_after) << snake_name(c.op);
    EXPECT_EQ(agent(pid).status, c.status_after) << snake_name(c.op);
    if (c.outcome == AuditOutcome::Success) {
      EXPECT_EQ(r.value, SyscallValue::none());
      EXPECT_FALSE(r.audit.error.has_value());
    } else {
      // The audit error is optional, so this comparison also fails when no error was recorded.
      EXPECT_EQ(r.audit.error, c.audit_error);
      EXPECT_EQ(r.value, SyscallValue::error(c.value_error));
    }
  }
}

TEST_F(LifecycleTest, SuspendAndResumeRoundTrip) {
  const std::string a = add_active("alpha", "ns:alpha");
  EXPECT_EQ(call(a, Op::AgentSuspend).outcome, AuditOutcome::Success);
  // The empty identifier does not matter: the call is refused for its phase, and the error names
  // that phase instead of a missing packet.
  EXPECT_EQ(read(a, Cid()).audit.error,
            "Operation mem_read not allowed in phase suspended");
  EXPECT_EQ(call(a, Op::AgentResume).outcome, AuditOutcome::Success);
  EXPECT_EQ(agent(a).phase, AgentPhase::Active);
  EXPECT_EQ(agent(a).status, AgentStatus::Running);
  // The agent is Active again, so admission stops this resume before the handler. The entry then
  // carries the fixed id phase_check, unlike the handler failures in the table above.
  EXPECT_EQ(call(a, Op::AgentResume).audit.audit_id, "phase_check");
}

TEST_F(LifecycleTest, TerminateSelfWithoutPayloadOrOtherByName) {
  const std::string a = add_active("alpha", "ns:alpha");
  // Suspended first, to show that an agent can terminate without being resumed.
  call(a, Op::AgentSuspend);
  clock->wall = 1700000009000;
  // With no payload the target is the caller and the reason becomes self-terminate.
  SyscallResult r = call(a, Op::AgentTerminate);
  ASSERT_EQ(r.outcome, AuditOutcome::Success);
  EXPECT_EQ(r.audit.target, a);
  EXPECT_EQ(agent(a).termination_reason, "self-terminate");
  EXPECT_EQ(agent(a).terminated_at, 1700000009000);
  EXPECT_EQ(agent(a).phase, AgentPhase::Terminating);
  EXPECT_EQ(agent(a).status, AgentStatus::Terminated);

  // Terminating again is skipped and keeps the first values.
  clock->wall += 10;
  // A target of nullopt also means the caller. The Terminating phase still admits this call, so
  // the skip comes from the handler.
  r = call(a, Op::AgentTerminate, payload::AgentTerminate{std::nullopt, "again"});
  EXPECT_EQ(r.outcome, AuditOutcome::Skipped);
  EXPECT_EQ(r.audit.error, "Agent already terminated");
  EXPECT_EQ(r.value, SyscallValue::none());
  EXPECT_EQ(agent(a).terminated_at, 1700000009000);
  EXPECT_EQ(agent(a).termination_reason, "self-terminate");

  // Another caller ends b with an empty reason; the caller is unchanged.
  const std::string b = add_active("beta", "ns:beta");
  const std::string c = add_active("gamma", "ns:gamma");
  // An empty reason is stored as given; the default applies only when there is no payload.
  r = call(c, Op::AgentTerminate, payload::AgentTerminate{b, ""});
  EXPECT_EQ(r.audit.agent_pid, c);
  EXPECT_EQ(r.audit.target, b);
  EXPECT_EQ(agent(b).termination_reason, "");
  EXPECT_EQ(agent(c).status, AgentStatus::Running);

  r = call(c, Op::AgentTerminate, payload::AgentTerminate{"pid:000099", "x"});
  EXPECT_EQ(r.outcome, AuditOutcome::Failed);
  // The entry keeps the requested pid as its target even though no such agent exists.
  EXPECT_EQ(r.audit.target, "pid:000099");
  EXPECT_EQ(r.audit.error, "Target agent pid:000099 not found");
  EXPECT_EQ(r.value, SyscallValue::error("Agent pid:000099 not found"));
}

TEST_F(LifecycleTest, TerminateEndsOpenSessionsOnly) {
  const std::string a = add_active("alpha", "ns:alpha");
  clock->wall = 1000;
  call(a, Op::SessionCreate, payload::SessionCreate{"s1", {}, {}});
  call(a, Op::SessionCreate, payload::SessionCreate{"s2", {}, {}});
  call(a, Op::SessionClose, payload::SessionClose{"s2"});
  // Closing took s2 off the list, so it is put back by hand: termination must go by the session's
  // own state and keep its end time of 1000. The next name matches no session and must be passed
  // over.
  agent(a).active_sessions.push_back("s2");  // listed though closed
  agent(a).active_sessions.push_back("gone");
  clock->wall = 5000;
  ASSERT_EQ(call(a, Op::AgentTerminate).outcome, AuditOutcome::Success);
  EXPECT_EQ(kernel.sessions().at("s1").ended_at, 5000);
  EXPECT_EQ(kernel.sessions().at("s2").ended_at, 1000);
  // Termination ends the sessions but leaves the agent's list untouched.
  EXPECT_EQ(agent(a).active_sessions,
            (std::vector<std::string>{"s1", "s2", "gone"}));
}

// Every call that marks its caller active, on a clock that moves a
// millisecond at each reading: the caller's last_active_at is never later
// than the entry the call adds, which is the caller's newest.
TEST_F(LifecycleTest, LastActiveIsNeverLaterThanTheCallersNewestEntry) {
  clock->wall_step = 1;
  // Called directly instead of through add, because the first row below needs the whole result.
  const SyscallResult registered =
      call("", Op::AgentRegister, payload::AgentRegister{"alpha", "ns:alpha", {}, {}, {}});
  ASSERT_NE(registered.value.as_agent_pid(), nullptr);
  const std::string a = *registered.value.as_agent_pid();
  // Filled by the write row and used by the read row, which captures it by reference.
  Cid written;
  // The lambdas run only in the loop, and their order matters: the session must exist before it is
  // written to or closed, resume needs the suspend before it, and terminate comes last.
  const std::pair<const char*, std::function<SyscallResult()>> calls[] = {
      {"register", [&] { return registered; }},
      {"start", [&] { return call(a, Op::AgentStart); }},
      {"write", [&] {
         SyscallResult r = write(a, packet("p"));
         if (r.value.as_cid()) written = *r.value.as_cid();
         return r;
       }},
      {"read", [&] { return read(a, written); }},
      {"session create",
       [&] { return call(a, Op::SessionCreate, payload::SessionCreate{"s", {}, {}}); }},
      {"session write", [&] { return write(a, packet("q", std::nullopt, "s")); }},
      {"session close", [&] { return call(a, Op::SessionClose, payload::SessionClose{"s"}); }},
      {"suspend", [&] { return call(a, Op::AgentSuspend); }},
      {"resume", [&] { return call(a, Op::AgentResume); }},
      {"terminate", [&] { return call(a, Op::AgentTerminate); }},
  };
  for (const auto& [name, make] : calls) {
    SCOPED_TRACE(name);
    const SyscallResult r = make();
    ASSERT_EQ(r.outcome, AuditOutcome::Success) << debug_text(r.value);
    ASSERT_EQ(r.audit.agent_pid, a);
    // Confirms that the returned entry is the newest in the log, so the time below is compared
    // with the right one.
    ASSERT_EQ(last_entry().audit_id, r.audit.audit_id);
    // Not an equality, since the entry may be stamped at a later reading of the moving clock. On a
    // still clock both times would match and a wrong order of readings would go unnoticed.
    EXPECT_LE(agent(a).last_active_at, r.audit.timestamp);
  }
}

}  // namespace
}  // namespace qel
