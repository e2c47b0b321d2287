/*
 * Tests the way of a call through the kernel's dispatcher, from admission to the audit log. The
 * caller must be registered, its phase must admit the operation, and the policy of its role can
 * refuse it by allowlist, rate limit or budget. A refusal by phase or policy comes back as Denied,
 * carries the name of the check as its audit id and leaves the log untouched, while a call from an
 * unknown pid is denied and logged. The last tests send payloads that do not fit the operation,
 * which pass admission and then fail with a logged entry.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/kernel/phase_table.h"
#include "kernel_fixture.h"

namespace qel {
namespace {

using Op = KernelOperation;
using payload::AccessCheck;

// Checks each row against every KernelOperation variant. An operation added to the enum is
// therefore expected to be refused by the rows that list what they admit, and admitted by the
// Active row, which lists exceptions.
TEST(PhaseTableTest, AdmitsExactlyTheListedOperations) {
  struct Case {
    AgentPhase phase;
    std::set<Op> admitted;  // empty with `all_but` set: every other op
    std::set<Op> all_but;
  };
  const Case cases[] = {
      {AgentPhase::Registered, {Op::AgentStart, Op::AgentTerminate}, {}},
      {AgentPhase::Active, {}, {Op::AgentStart, Op::AgentResume}},
      {AgentPhase::Suspended, {Op::AgentResume, Op::AgentTerminate}, {}},
      {AgentPhase::ReadOnly,
       {Op::AgentTerminate, Op::MemRead, Op::AccessCheck, Op::IntegrityCheck},
       {}},
      {AgentPhase::Terminating, {Op::AgentTerminate}, {}},
  };
  for (const Case& c : cases) {
    for (const auto& v : EnumTraits<KernelOperation>::variants) {
      // An empty all_but selects the admitted set. Only the Active row fills all_but, so there the
      // test is reversed.
      const bool want = c.all_but.empty() ? c.admitted.contains(v.value)
                                          : !c.all_but.contains(v.value);
      EXPECT_EQ(phase_admits(c.phase, v.value), want)
          << snake_name(c.phase) << " " << v.snake;
    }
  }
}

class DispatcherTest : public KernelFixture {
 protected:
  // Allows every operation, so a test that sets one limit is refused by that limit and not by the
  // allowlist. Agents added by the fixture fall under this policy, as the refusal text for role
  // writer shows.
  ExecutionPolicy writer_policy() {
    ExecutionPolicy policy;
    policy.role = AgentRole::Writer;
    for (const auto& v : EnumTraits<KernelOperation>::variants)
      policy.allowed_ops.push_back(v.value);
    return policy;
  }
  // install_policy returns an error when it refuses, so an empty optional means success. A failed
  // ASSERT leaves only this helper, and the calling test goes on.
  void install(ExecutionPolicy policy) {
    ASSERT_FALSE(kernel.install_policy(std::move(policy)).has_value());
  }
  // An admission refusal: Denied, unlogged, named after its check.
  void expect_refusal(const SyscallResult& r, const std::string& check,
                      const std::string& reason, const std::string& message,
                      std::size_t log_size) {
    EXPECT_EQ(r.outcome, AuditOutcome::Denied);
    EXPECT_EQ(r.audit.outcome, AuditOutcome::Denied);
    EXPECT_EQ(r.audit.audit_id, check);
    EXPECT_EQ(r.audit.reason, reason);
    EXPECT_EQ(r.audit.error, message);
    EXPECT_EQ(r.value, SyscallValue::error(message));
    // The operation was not run, so there is no target and no state hash before or after it. The
    // time spent on admission is still reported.
    EXPECT_FALSE(r.audit.target.has_value());
    EXPECT_FALSE(r.audit.before_hash.has_value());
    EXPECT_FALSE(r.audit.after_hash.has_value());
    EXPECT_TRUE(r.audit.duration_us.has_value());
    // The caller passes the length the log should still have, so an entry written for the refusal
    // would show here.
    EXPECT_EQ(kernel.audit_log().size(), log_size);
  }
};

// Calls from several callers in turn are each admitted on their own
// caller's state, whichever agent called just before.
TEST_F(DispatcherTest, AlternatingCallersAreEachCheckedAsThemselves) {
  const std::string active = add_active("alpha", "ns:alpha");
  const std::string registered = add("beta", "ns:beta");
  // An admitted caller stands before and after the two refused ones, so agent state kept from the
  // previous call would give one of them a wrong outcome.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(write(active, packet("a")).outcome, AuditOutcome::Success);
    // beta is registered but not started, so its write stops at the phase check.
    const SyscallResult early = write(registered, packet("b", "ns:beta"));
    EXPECT_EQ(early.audit.audit_id, "phase_check");
    const SyscallResult unknown = write("pid:999999", packet("c"));
    EXPECT_EQ(unknown.audit.error, "Agent pid:999999 not registered");
    EXPECT_EQ(write(active, packet("d")).outcome, AuditOutcome::Success);
  }
}

TEST_F(DispatcherTest, RegistrationNumbersPidsAndLogsTheNewPid) {
  SyscallRequest request;
  request.operation = Op::AgentRegister;
  request.payload = payload::AgentRegister{"alpha", "ns:alpha", "planner",
                                           "gpt", "lang"};
  // A registration does not use the pid in the request. The kernel hands out the next number, and
  // the audit entry names the new pid in place of this one.
  request.agent_pid = "pid:999999";
  request.vakya_id = "v-1";
  const SyscallResult r = kernel.dispatch(std::move(request));
  ASSERT_EQ(r.outcome, AuditOutcome::Success);
  EXPECT_EQ(r.value, SyscallValue::agent_pid("pid:000001"));
  EXPECT_EQ(r.audit.agent_pid, "pid:000001");
  EXPECT_EQ(r.audit.target, "pid:000001");
  EXPECT_EQ(r.audit.vakya_id, "v-1");

  const AgentControlBlock* a = kernel.get_agent("pid:000001");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->agent_role, "planner");
  EXPECT_EQ(a->model, "gpt");
  EXPECT_EQ(a->framework, "lang");
  EXPECT_EQ(a->phase, AgentPhase::Registered);
  EXPECT_EQ(a->status, AgentStatus::Registered);
  EXPECT_EQ(a->readable_namespaces, std::vector<std::string>{"ns:alpha"});
  EXPECT_EQ(add("beta", "ns:beta"), "pid:000002");
}

TEST_F(DispatcherTest, RegistrationStoresTheCanonicalNamespace) {
  struct Case {
    std::string given, stored;
  };
  const Case cases[] = {{"ns:a//b/", "ns:a/b"}, {"./ns:c", "ns:c"},
                        {"a/../b", "a/../b"} /* invalid: kept as given */};
  for (const Case& c : cases) {
    const AgentControlBlock* a = kernel.get_agent(add("x", c.given));
    ASSERT_NE(a, nullptr);
    // The canonical form has to reach all four places, since a raw copy in one of them would no
    // longer match the others. For "ns:a//b/" the doubled and the trailing slash are dropped.
    EXPECT_EQ(a->namespace_, c.stored);
    EXPECT_EQ(a->memory_region.namespace_, c.stored);
    EXPECT_EQ(a->writable_namespaces, std::vector<std::string>{c.stored});
    EXPECT_EQ(a->readable_namespaces, std::vector<std::string>{c.stored});
  }
}

TEST_F(DispatcherTest, RegistrationWithAnotherPayloadUsesNoPid) {
  // The call fails before a pid is taken, so the next good registration still gets pid:000001.
  // With no new pid to name, the entry keeps the one the caller sent.
  const SyscallResult r = call("pid:000077", Op::AgentRegister);
  EXPECT_EQ(r.outcome, AuditOutcome::Failed);
  EXPECT_EQ(r.value, SyscallValue::error("Invalid payload"));
  EXPECT_EQ(r.audit.error, "Invalid payload for AgentRegister");
  EXPECT_EQ(r.audit.agent_pid, "pid:000077");
  EXPECT_FALSE(r.audit.target.has_value());
  EXPECT_EQ(kernel.audit_log().size(), 1u);
  EXPECT_EQ(add("alpha", "ns:alpha"), "pid:000001");
}

TEST_F(DispatcherTest, UnregisteredCallerIsDeniedAndLogged) {
  SyscallRequest request;
  request.operation = Op::MemRead;
  request.agent_pid = "pid:999999";
  request.vakya_id = "v-2";
  const SyscallResult r = kernel.dispatch(std::move(request));
  EXPECT_EQ(r.outcome, AuditOutcome::Denied);
  EXPECT_EQ(r.value, SyscallValue::error("Agent pid:999999 not registered"));
  EXPECT_EQ(r.audit.error, "Agent pid:999999 not registered");
  // Unlike a refusal by phase or policy, this denial is logged, so it carries a real audit number
  // and not the name of a check.
  EXPECT_EQ(r.audit.audit_id, "audit:00000001");
  EXPECT_EQ(r.audit.vakya_id, "v-2");
  EXPECT_FALSE(r.audit.target.has_value());
  ASSERT_EQ(kernel.audit_log().size(), 1u);
  add("alpha", "ns:alpha");
  // The denial is a full link in the chain: the next entry starts from the hash it ended with.
  EXPECT_EQ(kernel.audit_log()[1].before_hash, kernel.audit_log()[0].after_hash);
}

TEST_F(DispatcherTest, PhaseRefusalIsNotLogged) {
  const std::string a = add("alpha", "ns:alpha");
  SyscallRequest request;
  request.operation = Op::MemWrite;
  request.payload = payload::MemWrite{packet("x")};
  request.agent_pid = a;
  // The refusal puts phase_violation in place of the caller's reason but keeps the caller's
  // vakya_id.
  request.reason = "mine";
  request.vakya_id = "v-3";
  // Taken before the refused call, which may move neither the last hash nor the next audit number.
  // That number stays 2, since only the registration has been logged.
  const auto hash = kernel.last_audit_hash();
  const SyscallResult r = kernel.dispatch(std::move(request));
  expect_refusal(r, "phase_check", "phase_violation",
                 "Operation mem_write not allowed in phase registered", 1);
  EXPECT_EQ(r.audit.vakya_id, "v-3");
  EXPECT_EQ(r.audit.timestamp, clock->wall);
  EXPECT_EQ(kernel.last_audit_hash(), hash);
  EXPECT_EQ(kernel.next_audit_id(), 2u);

  call(a, Op::AgentStart);
  EXPECT_EQ(write(a, packet("x")).outcome, AuditOutcome::Success);
  // The log holds 3 entries by now, for the registration, the start and the admitted write.
  expect_refusal(call(a, Op::AgentStart), "phase_check", "phase_violation",
                 "Operation agent_start not allowed in phase active", 3);
}

TEST_F(DispatcherTest, AllowlistRefusesOperationsOutsideTheRolePolicy) {
  ExecutionPolicy policy = writer_policy();
  std::erase(policy.allowed_ops, Op::MemRead);
  install(policy);
  const std::string a = add_active("alpha", "ns:alpha");
  // An empty Cid is enough, since the allowlist refuses the read before a packet is looked for.
  // The 2 entries are the agent's registration and start.
  expect_refusal(read(a, Cid()), "allowlist_check", "allowlist_violation",
                 "Operation mem_read not allowed for role writer", 2);

  // A role without a policy is not affected.
  const std::string b = add_active("beta", "ns:beta");
  // Sets the role directly in the kernel. No policy is installed for Reader, so the read passes
  // admission and fails only for want of the packet.
  KernelTestAccess::set_role(kernel, b, AgentRole::Reader);
  EXPECT_EQ(read(b, Cid()).outcome, AuditOutcome::Failed);  // not found
}

TEST_F(DispatcherTest, RateLimitPairsEachCountWithItsLimit) {
  ExecutionPolicy policy = writer_policy();
  // The first two numbers are the limits per second and per minute. mem_write runs into its second
  // limit and access_check into its minute limit, so a count compared with the wrong limit would
  // change the result.
  policy.rate_limits["mem_write"] = RateLimit{2, 100, 0};
  policy.rate_limits["access_check"] = RateLimit{100, 3, 0};
  install(policy);
  const std::string a = add_active("alpha", "ns:alpha");

  EXPECT_EQ(write(a, packet("1")).outcome, AuditOutcome::Success);
  EXPECT_EQ(write(a, packet("2")).outcome, AuditOutcome::Success);
  const std::size_t logged = kernel.audit_log().size();
  // The message gives the counts before this call: two writes in the same second, which also count
  // towards the minute.
  expect_refusal(write(a, packet("3")), "rate_limit_check",
                 "rate_limit_exceeded",
                 "Rate limit exceeded for mem_write (1s: 2/2, 1m: 2/100)",
                 logged);
  // A new second opens a new window.
  clock->wall += 1000;
  EXPECT_EQ(write(a, packet("4")).outcome, AuditOutcome::Success);

  // Counts that differ: the minute window fills first.
  const AccessCheck check{"ns:alpha", "read"};
  // One call per second never puts more than 1 in the second window, while the minute count climbs
  // to 3. After one more step the fourth call finds 0 of 100 for the second but 3 of 3 for the
  // minute.
  for (int i = 0; i < 3; ++i) {
    clock->wall += 1000;
    EXPECT_EQ(call(a, Op::AccessCheck, check).outcome, AuditOutcome::Success);
  }
  clock->wall += 1000;
  expect_refusal(call(a, Op::AccessCheck, check), "rate_limit_check",
                 "rate_limit_exceeded",
                 "Rate limit exceeded for access_check (1s: 0/100, 1m: 3/3)",
                 kernel.audit_log().size());
  // The second window was reset by the refused check and stays reset.
  const auto& counters = kernel.rate_counters();
  // Counters are keyed by pid and operation name, so agents do not use up each other's limits.
  const RateCounter& c = counters.at({a, "access_check"});
  EXPECT_EQ(c.second_count, 0u);
  EXPECT_EQ(c.second_window_start_ms, clock->wall);
}

TEST_F(DispatcherTest, RateWindowRestartsWhenTheClockGoesBack) {
  ExecutionPolicy policy = writer_policy();
  policy.rate_limits["mem_write"] = RateLimit{1, 100, 0};
  install(policy);
  const std::string a = add_active("alpha", "ns:alpha");
  EXPECT_EQ(write(a, packet("1")).outcome, AuditOutcome::Success);
  EXPECT_EQ(write(a, packet("2")).outcome, AuditOutcome::Denied);
  // The clock now stands before the start of the window. If only a full second of progress opened
  // a new window, writes would stay refused until the clock caught up again.
  clock->wall -= 5000;
  EXPECT_EQ(write(a, packet("3")).outcome, AuditOutcome::Success);
}

TEST_F(DispatcherTest, ZeroRateRefusesEveryRequestAndCountersAreMadeOnce) {
  ExecutionPolicy policy = writer_policy();
  policy.rate_limits["mem_read"] = RateLimit{0, 100, 0};
  install(policy);
  const std::string a = add_active("alpha", "ns:alpha");
  // Registration and start have already been dispatched, but they have no limit and so made no
  // counter.
  EXPECT_TRUE(kernel.rate_counters().empty());
  // With a limit of 0 a count of 0 already reaches it, so the very first read is refused. Its
  // counter is made all the same.
  EXPECT_EQ(read(a, Cid()).audit.error,
            "Rate limit exceeded for mem_read (1s: 0/0, 1m: 0/100)");
  EXPECT_EQ(kernel.rate_counters().size(), 1u);
  // Operations without a limit get no counter.
  call(a, Op::AccessCheck, AccessCheck{"ns:alpha", "read"});
  EXPECT_EQ(kernel.rate_counters().size(), 1u);
}

TEST_F(DispatcherTest, BudgetRefusals) {
  struct Case {
    bool enforce;
    uint64_t max_tokens;
    double max_cost;
    uint64_t tokens;
    double cost;
    std::string message;  // empty: admitted
  };
  const double nan = std::nan("");
  // Token usage is refused once it reaches the limit: 1000 of 1000 is too much, 999 passes. With
  // enforce off neither limit counts. Messages print the cost spent with four decimals, so
  // 1.123456 becomes 1.1235, while the limit appears in short form as 2 or 0.75. When both limits
  // are passed, the token message is the one given.
  const Case cases[] = {
      {true, 1000, 0, 1000, 0, "Token budget exceeded (1000/1000)"},
      {true, 1000, 0, 999, 0, ""},
      {true, 0, 0, 1000000, 0, ""},  // token check off
      {false, 1000, 2, 5000, 9, ""},
      {true, 0, 2, 0, 2.5, "Cost budget exceeded (2.5000/2)"},
      {true, 0, 0.75, 0, 1.123456, "Cost budget exceeded (1.1235/0.75)"},
      {true, 0, 2, 0, 1.99, ""},
      {true, 0, 2, 0, nan, ""},
      {true, 100, 2, 100, 3, "Token budget exceeded (100/100)"},  // tokens first
  };
  for (const Case& c : cases) {
    // Each case needs its own kernel, since the policy and usage of one case would carry over into
    // the next. The requests are built by hand because they go to this kernel and not to the
    // fixture's.
    Kernel fresh{clock};
    ExecutionPolicy policy = writer_policy();
    policy.budget.enforce = c.enforce;
    policy.budget.max_tokens_per_session = c.max_tokens;
    policy.budget.max_cost_per_session_usd = c.max_cost;
    ASSERT_FALSE(fresh.install_policy(policy).has_value());
    SyscallRequest reg;
    reg.operation = Op::AgentRegister;
    reg.payload = payload::AgentRegister{"a", "ns:a", {}, {}, {}};
    const std::string pid = *fresh.dispatch(std::move(reg)).value.as_agent_pid();
    // Usage is set after registration, so the start below is the first call to meet the spent
    // budget. A start suits every row, as the registered phase admits it.
    KernelTestAccess::set_usage(fresh, pid, c.tokens, c.cost);
    SyscallRequest start;
    start.operation = Op::AgentStart;
    start.agent_pid = pid;
    const SyscallResult r = fresh.dispatch(std::move(start));
    if (c.message.empty()) {
      EXPECT_EQ(r.outcome, AuditOutcome::Success) << c.tokens << " " << c.cost;
    } else {
      EXPECT_EQ(r.outcome, AuditOutcome::Denied);
      EXPECT_EQ(r.audit.audit_id, "budget_check");
      EXPECT_EQ(r.audit.reason, "budget_exceeded");
      EXPECT_EQ(r.value, SyscallValue::error(c.message));
      // The one entry is the registration; the refused start adds none.
      EXPECT_EQ(fresh.audit_log().size(), 1u);
    }
  }
}

TEST_F(DispatcherTest, RateCountIsRaisedBeforeTheBudgetCheck) {
  ExecutionPolicy policy = writer_policy();
  policy.rate_limits["access_check"] = RateLimit{10, 100, 0};
  policy.budget.max_tokens_per_session = 5;
  install(policy);
  const std::string a = add_active("alpha", "ns:alpha");
  // Usage is set only once the agent is active, because a spent budget would refuse its start as
  // well.
  KernelTestAccess::set_usage(kernel, a, 5, 0);
  EXPECT_EQ(call(a, Op::AccessCheck, AccessCheck{"ns:alpha", "read"}).audit.audit_id,
            "budget_check");
  // The rate check comes first and counts the call, so a call that the budget then refuses still
  // takes a place in the rate window.
  EXPECT_EQ(kernel.rate_counters().at({a, "access_check"}).second_count, 1u);
}

TEST_F(DispatcherTest, InstallPolicyRefusesUnusableCostLimits) {
  // A negative, NaN or infinite cost limit is turned away at installation and nothing is stored,
  // so such a limit does not reach the budget check.
  for (double limit : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    ExecutionPolicy policy = writer_policy();
    policy.budget.max_cost_per_session_usd = limit;
    const auto error = kernel.install_policy(policy);
    ASSERT_TRUE(error.has_value()) << limit;
    EXPECT_EQ(error->kind(), KernelErrorKind::InvalidState);
  }
  EXPECT_TRUE(kernel.policies().empty());
}

TEST_F(DispatcherTest, OperationsGivenNoPayloadFailWithInvalidPayload) {
  const std::string a = add_active("alpha", "ns:alpha");
  // These calls carry no payload. They pass admission and fail afterwards, so each is logged and
  // its audit id is that of the newest log entry.
  for (Op op : {Op::PortCreate, Op::SendSignal, Op::A2ACloseChannel}) {
    const SyscallResult r = call(a, op);
    EXPECT_EQ(r.outcome, AuditOutcome::Failed) << snake_name(op);
    EXPECT_EQ(r.value, SyscallValue::error("Invalid payload"));
    EXPECT_EQ(r.audit.error, "Invalid payload");
    EXPECT_FALSE(r.audit.target.has_value());
    EXPECT_EQ(r.audit.audit_id, kernel.audit_log().back().audit_id);
  }
}

TEST_F(DispatcherTest, ForeignPayloadsFailWithTheirTexts) {
  const std::string a = add_active("alpha", "ns:alpha");
  struct Case {
    Op op;
    std::string audit_error;
  };
  // The caller sees the same short text for each of these; only the audit error differs. Promote
  // and demote share one text, since both change a packet's tier.
  const Case cases[] = {
      {Op::MemAlloc, "Invalid payload for MemAlloc"},
      {Op::MemWrite, "Invalid payload for MemWrite"},
      {Op::MemRead, "Invalid payload for MemRead"},
      {Op::MemPromote, "Invalid payload for tier change"},
      {Op::MemDemote, "Invalid payload for tier change"},
      {Op::MemEvict, "Invalid payload"},
      {Op::MemSeal, "Invalid payload"},
      {Op::AccessGrant, "Invalid payload for AccessGrant"},
      {Op::AccessRevoke, "Invalid payload"},
      {Op::AccessCheck, "Invalid payload"},
      {Op::SessionCreate, "Invalid payload for SessionCreate"},
      {Op::SessionClose, "Invalid payload for SessionClose"},
      {Op::SessionCompress, "Invalid payload for SessionCompress"},
      {Op::AgentTerminate, "Invalid payload"},
  };
  for (const Case& c : cases) {
    // A MemRead payload is wrong for every operation in the table but MemRead itself. That row is
    // skipped, and the read gets a MemWrite payload after the loop.
    const SyscallResult r = call(a, c.op, payload::MemRead{Cid()});
    if (c.op == Op::MemRead) continue;  // MemRead is its own payload
    EXPECT_EQ(r.outcome, AuditOutcome::Failed) << snake_name(c.op);
    EXPECT_EQ(r.audit.error, c.audit_error) << snake_name(c.op);
    EXPECT_EQ(r.value, SyscallValue::error("Invalid payload"));
    EXPECT_FALSE(r.audit.target.has_value());
  }
  const SyscallResult r = call(a, Op::MemRead, payload::MemWrite{packet("x")});
  EXPECT_EQ(r.audit.error, "Invalid payload for MemRead");
  // Nothing changed: the agent is still active and its region unsealed.
  EXPECT_EQ(agent(a).phase, AgentPhase::Active);
  EXPECT_FALSE(agent(a).memory_region.sealed);
}

}  // namespace
}  // namespace qel
