/*
 * Tests how an agent's context behaves through dispatched calls: the token count and the pressure
 * level it gives, the window of packet identifiers, trimming, and snapshots that are restored
 * later. Each test starts an agent through the fixture, sends operations with the small wrappers
 * below, and then compares the result and its audit entry with the state read back from the
 * kernel. State carries over between the calls of one test, so the numbers expected late in a test
 * depend on the updates before them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cid/compute_cid.h"
#include "core/records/memory/record_cid.h"
#include "service_fixture.h"

namespace qel {
namespace {

using Op = KernelOperation;

// Distinct identifiers for window tests (not stored packets).
Cid cid_n(int n) {
  // The identifier is computed from this text alone, so the same n gives the same Cid in every
  // call. The duplicate checks below rely on that.
  const std::string text = "window-" + std::to_string(n);
  return cid_of_cbor(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

class ContextTest : public KernelFixture {
 protected:
  // The delta is signed and is added to the token count. Leaving max out sends 0, which does not
  // touch a capacity set by an earlier call.
  SyscallResult update(const std::string& pid, std::vector<Cid> cids,
                       int64_t delta, uint64_t max = 0) {
    return call(pid, Op::UpdateContext, payload::UpdateContext{std::move(cids), delta, max});
  }
  SyscallResult trim(const std::string& pid, uint64_t tokens) {
    return call(pid, Op::TrimContextWindow, payload::TrimContextWindow{tokens});
  }
  // Refers to the kernel's own record, so later calls show through it. Take a copy to compare the
  // state before and after a call.
  const ExecutionContext& context(const std::string& pid) {
    return kernel.contexts().at(pid);
  }
};

TEST_F(ContextTest, PressureOfAFreshContext) {
  const std::string a = add_active("alpha", "ns:alpha");
  const SyscallResult r = call(a, Op::GetContextPressure);
  EXPECT_EQ(r.outcome, AuditOutcome::Success);
  EXPECT_EQ(r.audit.target, "low");
  // The JSON answer of a successful query travels in the error variant of SyscallValue, so the
  // outcome, not the kind of value, tells success from failure.
  EXPECT_EQ(r.value, SyscallValue::error(
                         R"({"current_tokens":0,"max_tokens":128000,"pressure":"low","should_summarize":false})"));
}

TEST_F(ContextTest, PressureLevelsAndSignals) {
  const std::string a = add_active("alpha", "ns:alpha");
  // 78 of 100 is medium and queues no signal. Adding 2 gives 80, which is high and queues one, and
  // adding 15 gives 95, which is critical and queues a second.
  SyscallResult r = update(a, {}, 78, 100);
  EXPECT_EQ(r.audit.target, "tokens=78/100 pressure=medium");
  EXPECT_TRUE(agent(a).pending_signals.empty());

  r = update(a, {}, 2);
  EXPECT_EQ(r.outcome, AuditOutcome::Success);
  EXPECT_EQ(r.value, SyscallValue::none());
  EXPECT_EQ(r.audit.target, "tokens=80/100 pressure=high");
  ASSERT_EQ(agent(a).pending_signals.size(), 1u);
  EXPECT_EQ(agent(a).pending_signals.back(),
            signal_of(AgentSignal::ContextPressure{"high", 80, 100}));

  r = update(a, {}, 15);
  EXPECT_EQ(r.audit.target, "tokens=95/100 pressure=critical");
  EXPECT_EQ(agent(a).pending_signals.size(), 2u);
  r = call(a, Op::GetContextPressure);
  EXPECT_EQ(r.value, SyscallValue::error(
                         R"({"current_tokens":95,"max_tokens":100,"pressure":"critical","should_summarize":true})"));

  // Saturating deltas; max_tokens 0 keeps the capacity.
  r = update(a, {}, -500);
  // 95 - 500 stops at 0 and does not wrap round.
  EXPECT_EQ(r.audit.target, "tokens=0/100 pressure=low");
  r = update(a, {}, INT64_MIN);
  EXPECT_EQ(context(a).context_tokens, 0u);
  // Two additions of INT64_MAX reach 2^64 - 2, one short of UINT64_MAX, so the third is the one
  // that has to saturate.
  update(a, {}, INT64_MAX);
  update(a, {}, INT64_MAX);
  update(a, {}, INT64_MAX);
  EXPECT_EQ(context(a).context_tokens, UINT64_MAX);
}

TEST_F(ContextTest, PressureSignalsGoThroughTheBoundedQueue) {
  const std::string a = add_active("alpha", "ns:alpha");
  update(a, {}, 90, 100);
  // A delta of 0 still queues a signal while the count stands at 90 of 100, which is how the loop
  // fills the queue up to its cap.
  for (int i = 0; i < 100; ++i) update(a, {}, 0);
  EXPECT_EQ(agent(a).pending_signals.size(), Kernel::kMaxPendingSignals);
}

TEST_F(ContextTest, WindowTakesEachIdentifierOnce) {
  const std::string a = add_active("alpha", "ns:alpha");
  update(a, {cid_n(1)}, 0);
  // This call repeats 2 within itself and 1 from the call before. Both repeats are dropped and the
  // order of first arrival is kept.
  update(a, {cid_n(2), cid_n(2), cid_n(1), cid_n(3)}, 0);
  EXPECT_EQ(context(a).context_window,
            (std::vector<Cid>{cid_n(1), cid_n(2), cid_n(3)}));
}

TEST_F(ContextTest, WindowLimitRefusesTheWholeUpdate) {
  const std::string a = add_active("alpha", "ns:alpha");
  std::vector<Cid> many;
  // 65535 identifiers leave room for exactly one more under the limit of 65536.
  for (int i = 0; i < 65535; ++i) many.push_back(cid_n(i));
  ASSERT_EQ(update(a, many, 10).outcome, AuditOutcome::Success);

  const ExecutionContext before = context(a);
  // 1 is already held, but 70000 and 70001 would bring the window to 65537. The whole update is
  // refused: no identifier is added, and neither the 5 tokens nor the new capacity of 7 is
  // applied.
  const SyscallResult r = update(a, {cid_n(1), cid_n(70000), cid_n(70001)}, 5, 7);
  EXPECT_EQ(r.outcome, AuditOutcome::Failed);
  EXPECT_EQ(r.audit.error, "Context window limit of 65536 identifiers exceeded");
  EXPECT_EQ(r.value, SyscallValue::error("Context window full"));
  EXPECT_EQ(context(a), before);

  // Known identifiers and one new one still fit exactly.
  EXPECT_EQ(update(a, {cid_n(1), cid_n(70000), cid_n(70000)}, 0).outcome,
            AuditOutcome::Success);
  EXPECT_EQ(context(a).context_window.size(), 65536u);
}

TEST_F(ContextTest, TrimChargesTheCeilingShareOldestFirst) {
  const std::string a = add_active("alpha", "ns:alpha");
  struct Case {
    int identifiers;
    int64_t tokens;
    uint64_t to_free;
    std::string target;
    std::size_t left;
    uint64_t tokens_left;
  };
  // Each identifier is charged tokens / identifiers, rounded up and fixed before the first
  // eviction. 10 tokens over 4 cost 3 each, so freeing 5 evicts two, frees 6 and leaves 4. 3
  // tokens over 2 cost 2 each, so freed reports 4 while the token count stops at 0. With no tokens
  // an eviction frees nothing, so asking for 9 empties the window. An empty window keeps its 50
  // tokens.
  const Case cases[] = {
      {4, 10, 5, "evicted=2 freed=6", 2, 4},
      {4, 10, 0, "evicted=0 freed=0", 4, 10},
      {3, 0, 9, "evicted=3 freed=0", 0, 0},
      {0, 50, 9, "evicted=0 freed=0", 0, 50},
      {2, 3, 100, "evicted=2 freed=4", 0, 0},
  };
  int base = 0;
  for (const Case& c : cases) {
    // Start each case from an empty window holding c.tokens.
    trim(a, UINT64_MAX);
    // Trimming an empty window leaves its tokens in place, as the fourth case shows, so the count
    // has to be brought to 0 separately.
    update(a, {}, INT64_MIN);
    std::vector<Cid> ids;
    for (int i = 0; i < c.identifiers; ++i) ids.push_back(cid_n(base + i));
    base += c.identifiers;
    update(a, ids, c.tokens);

    const SyscallResult r = trim(a, c.to_free);
    EXPECT_EQ(r.outcome, AuditOutcome::Success);
    EXPECT_EQ(r.audit.target, c.target);
    EXPECT_EQ(context(a).context_window.size(), c.left) << c.target;
    EXPECT_EQ(context(a).context_tokens, c.tokens_left) << c.target;
    // back() needs a window that is not empty. Whatever is left must end with the newest
    // identifier, since eviction starts at the other end.
    if (c.left > 0) {
      EXPECT_EQ(context(a).context_window.back(), ids.back());
    }
  }
  // Trimmed identifiers may come back.
  update(a, {cid_n(0)}, 0);
  EXPECT_EQ(context(a).context_window.back(), cid_n(0));
}

TEST_F(ContextTest, SnapshotAndRestoreReopenTheSession) {
  const std::string a = add_active("alpha", "ns:alpha");
  call(a, Op::SessionCreate, payload::SessionCreate{"s1", {}, {}});
  const Cid p1 = stored(a, packet("one", std::nullopt, "s1"));
  const Cid p2 = stored(a, packet("two", std::nullopt, "s1"));
  // The snapshot below replaces both of these: its window is made of the session's packets, its
  // token count is 0, and it becomes the agent's live context.
  update(a, {cid_n(9)}, 500);

  clock->wall = 1234;
  SyscallResult r = call(a, Op::ContextSnapshot, payload::ContextSnapshot{"s1", "pipe"});
  ASSERT_EQ(r.outcome, AuditOutcome::Success);
  const ExecutionContext* snap = r.value.as_context();
  ASSERT_NE(snap, nullptr);
  EXPECT_EQ(snap->context_window, (std::vector<Cid>{p1, p2}));
  EXPECT_EQ(snap->context_tokens, 0u);
  EXPECT_EQ(snap->context_max_tokens, 128000u);
  EXPECT_EQ(snap->snapshot_at, 1234);
  EXPECT_FALSE(snap->restored);
  ASSERT_TRUE(snap->snapshot_cid.has_value());
  EXPECT_EQ(r.audit.target, snap->snapshot_cid->to_string());
  EXPECT_EQ(context(a), *snap);

  // The identifier covers the context with its own identifier absent.
  ExecutionContext unidentified = *snap;
  unidentified.snapshot_cid.reset();
  EXPECT_EQ(compute_cid(unidentified).value(), *snap->snapshot_cid);
  // snap was obtained from r, which the loop below overwrites, so the identifier is copied out
  // first.
  const Cid id = *snap->snapshot_cid;

  call(a, Op::SessionClose, payload::SessionClose{"s1"});
  ASSERT_TRUE(kernel.sessions().at("s1").ended_at.has_value());

  // Two rounds show that a restore works on a copy. The live context has suspend_count 1 each time
  // while the stored snapshot stays at 0; a count raised in the stored one would give 2 in the
  // second round. Restoring also reopens the closed session.
  for (int round = 0; round < 2; ++round) {
    r = call(a, Op::ContextRestore, payload::ContextRestore{id});
    ASSERT_EQ(r.outcome, AuditOutcome::Success);
    EXPECT_EQ(r.audit.target, id.to_string());
    EXPECT_TRUE(r.value.as_context()->restored);
    EXPECT_EQ(r.value.as_context()->suspend_count, 1u);
    EXPECT_FALSE(kernel.sessions().at("s1").ended_at.has_value());
    EXPECT_EQ(kernel.snapshots().at(id).suspend_count, 0u);
  }

  // Another agent restoring keeps the snapshot's agent pid.
  const std::string b = add_active("beta", "ns:beta");
  r = call(b, Op::ContextRestore, payload::ContextRestore{id});
  EXPECT_EQ(context(b).agent_pid, a);

  r = call(a, Op::ContextRestore, payload::ContextRestore{cid_n(77)});
  EXPECT_EQ(r.outcome, AuditOutcome::Failed);
  EXPECT_EQ(r.audit.target, cid_n(77).to_string());
  EXPECT_EQ(r.audit.error, "Snapshot not found");
  EXPECT_EQ(r.value, SyscallValue::error("Snapshot not found"));
}

TEST_F(ContextTest, RestoreLeavesNoIdentifierOfARemovedPacket) {
  const std::string a = add_active("alpha", "ns:alpha");
  call(a, Op::SessionCreate, payload::SessionCreate{"s1", {}, {}});
  const Cid p1 = stored(a, packet("one", "ns:alpha", "s1"));
  const Cid p2 = stored(a, packet("two", "ns:alpha", "s1"));
  const SyscallResult snap =
      call(a, Op::ContextSnapshot, payload::ContextSnapshot{"s1", "pipe"});
  const Cid id = *snap.value.as_context()->snapshot_cid;

  // p1 goes away after the snapshot has recorded it. Restoring must not bring it back into the
  // session, or the session would list a packet that the kernel no longer holds.
  ASSERT_EQ(call(a, Op::MemEvict, payload::MemEvict{{p1}, 0}).outcome,
            AuditOutcome::Success);
  ASSERT_EQ(call(a, Op::ContextRestore, payload::ContextRestore{id}).outcome,
            AuditOutcome::Success);
  EXPECT_EQ(kernel.sessions().at("s1").packet_cids, std::vector<Cid>{p2});
  const SyscallResult check = call(a, Op::IntegrityCheck);
  EXPECT_EQ(check.value, SyscallValue::boolean(true)) << check.audit.error.value_or("");
}

}  // namespace
}  // namespace qel
