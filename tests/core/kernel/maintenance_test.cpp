/*
 * Exercises the operations that look after the kernel as a whole: garbage collection, rebuilding
 * the indexes and the integrity check. Packets are written at chosen clock times and tied to
 * sessions or seals, then an operation runs and its count, its audit target and the state it
 * leaves are compared. Findings for the integrity check are planted by writing to an agent's
 * fields directly, past the operations that would keep them consistent.
 */
#include <gtest/gtest.h>

#include "kernel_fixture.h"

namespace qel {
namespace {

using Op = KernelOperation;

class MaintenanceTest : public KernelFixture {
 protected:
  void SetUp() override { a = add_active("alpha", "ns:a"); }
  // The clock is set before the packet is built and stored, so that the packet can carry `ts`; it
  // stays there for whatever the test does next.
  Cid at(int64_t ts, const std::string& text,
         std::optional<std::string> session = std::nullopt) {
    clock->wall = ts;
    return stored(a, packet(text, std::nullopt, std::move(session)));
  }
  std::string a;
};

TEST_F(MaintenanceTest, GarbageCollectKeepsReferencedAndSealedPackets) {
  call(a, Op::SessionCreate, payload::SessionCreate{"s", {}, {}});
  call(a, Op::SessionCreate, payload::SessionCreate{"c", {}, {}});
  const Cid loose = at(1, "loose");
  const Cid sealed = at(2, "sealed");
  const Cid listed = at(3, "listed", "s");
  const Cid compressed = at(4, "compressed", "c");
  // Naming a session in the packet is not enough to keep it: no session record called no-record
  // exists, so nothing lists this packet.
  const Cid orphan = at(5, "orphan", "no-record");
  call(a, Op::MemSeal, payload::MemSeal{{sealed}});
  // Compressing the session does not give up its packet, which must still be there after the
  // collection.
  call(a, Op::SessionCompress, payload::SessionCompress{"c", "x", "y"});

  const SyscallResult r = call(a, Op::GarbageCollect);
  // The two are `loose`, which has no session, and `orphan`.
  EXPECT_EQ(r.value, SyscallValue::count(2));
  EXPECT_EQ(r.audit.target, "collected:2");
  EXPECT_FALSE(kernel.get_packet(loose).has_value());
  EXPECT_FALSE(kernel.get_packet(orphan).has_value());
  EXPECT_TRUE(kernel.get_packet(sealed).has_value());
  EXPECT_TRUE(kernel.get_packet(listed).has_value());
  EXPECT_TRUE(kernel.get_packet(compressed).has_value());
  EXPECT_EQ(kernel.namespace_index().at("ns:a").items(),
            (std::vector<Cid>{sealed, listed, compressed}));
  // The index keeps its key with an empty list, so at() does not throw here.
  EXPECT_TRUE(kernel.session_index().at("no-record").empty());
  // Collection lowers the count of packets in use from 5 to 3, while the total of packets written
  // stays at 5.
  EXPECT_EQ(agent(a).memory_region.used_packets, 3u);
  EXPECT_EQ(agent(a).total_packets, 5u);
}

TEST_F(MaintenanceTest, IndexRebuildRestoresTheIndexes) {
  // A second kernel on the same clock, with one agent and no packets, so the fixture's own agents
  // and packets cannot add to the count.
  Kernel empty{clock};
  SyscallRequest reg;
  reg.operation = Op::AgentRegister;
  reg.payload = payload::AgentRegister{"e", "ns:e", {}, {}, {}};
  const std::string pid = *empty.dispatch(std::move(reg)).value.as_agent_pid();
  KernelTestAccess::agent(empty, pid).phase = AgentPhase::Active;
  SyscallRequest rebuild;
  rebuild.operation = Op::IndexRebuild;
  rebuild.agent_pid = pid;
  const SyscallResult none = empty.dispatch(std::move(rebuild));
  EXPECT_EQ(none.value, SyscallValue::count(0));
  EXPECT_EQ(none.audit.target, "indexed:0");
  EXPECT_TRUE(empty.namespace_index().empty());

  const Cid p = at(1, "p", "s");
  const Cid q = at(2, "q");
  const SyscallResult r = call(a, Op::IndexRebuild);
  EXPECT_EQ(r.value, SyscallValue::count(2));
  EXPECT_EQ(kernel.namespace_index().at("ns:a").size(), 2u);
  EXPECT_TRUE(kernel.namespace_index().at("ns:a").contains(p));
  EXPECT_TRUE(kernel.namespace_index().at("ns:a").contains(q));
  // No session was created: the entry comes from the session named in the packet itself.
  EXPECT_EQ(kernel.session_index().at("s").items(), std::vector<Cid>{p});
}

TEST_F(MaintenanceTest, IntegrityCheckAcceptsWhatTheKernelDid) {
  call(a, Op::SessionCreate, payload::SessionCreate{"s", {}, {}});
  const Cid p = at(1, "p", "s");
  const Cid q = at(2, "q", "s");
  at(3, "r");
  call(a, Op::MemDemote, payload::MemTierChange{p, MemoryTier::Cold});
  call(a, Op::MemPromote, payload::MemTierChange{q, MemoryTier::Archive});
  // q sits in a session list, a session index and a namespace index, and has had its tier changed;
  // a leftover in one of them could show up as a finding.
  call(a, Op::MemEvict, payload::MemEvict{{q}, 0});
  const SyscallResult r = call(a, Op::IntegrityCheck, payload::IntegrityCheck{});
  EXPECT_EQ(r.outcome, AuditOutcome::Success);
  EXPECT_EQ(r.value, SyscallValue::boolean(true));
  EXPECT_EQ(r.audit.target, "errors:0");
  EXPECT_FALSE(r.audit.error.has_value());
}

TEST_F(MaintenanceTest, IntegrityCheckReportsEachKindOfFinding) {
  call(a, Op::SessionCreate, payload::SessionCreate{"s", {}, {}});
  at(1, "p", "s");
  // Written straight into the agent, since this is a state the check must find and not one a
  // session operation has set up.
  agent(a).active_sessions.push_back("ghost");
  const SyscallResult r = call(a, Op::IntegrityCheck);
  EXPECT_EQ(r.outcome, AuditOutcome::Failed);
  // A check that finds something fails, but its value is still the boolean answer and not an error
  // text; the findings stand in the audit error.
  EXPECT_EQ(r.value, SyscallValue::boolean(false));
  EXPECT_EQ(r.audit.target, "errors:1");
  EXPECT_EQ(r.audit.error, "Agent " + a + " references missing session ghost");
}

TEST_F(MaintenanceTest, IntegrityCheckFindingsFollowKeyOrder) {
  // Many agents, so a hash table's order would almost surely differ from
  // the pids' byte order.
  std::vector<std::string> pids{a};
  for (int i = 0; i < 11; ++i) pids.push_back(add_active("agent" + std::to_string(i), "ns:b"));
  std::string expected;
  for (const std::string& pid : pids) {
    // g2 goes in before g1 on purpose: agents are reported by pid, but the sessions of one agent
    // in the order of its own list. Appending to `expected` in registration order relies on pids
    // that rise in byte order as agents are added.
    for (const char* ghost : {"g2", "g1"}) {
      agent(pid).active_sessions.push_back(ghost);
      if (!expected.empty()) expected += "; ";
      expected += "Agent " + pid + " references missing session " + ghost;
    }
  }
  const SyscallResult r = call(a, Op::IntegrityCheck);
  // Twelve agents with two missing sessions each give 24.
  EXPECT_EQ(r.audit.target, "errors:24");
  EXPECT_EQ(r.audit.error, expected);
}

}  // namespace
}  // namespace qel
