/*
 * Covers what an agent may do to packets already stored: evict, change tier, clear and seal. Each
 * test writes packets at chosen times, runs an operation and then checks three things together:
 * the count or error returned, the audit entry, and the places that must agree about a packet,
 * namely the packet table, the namespace and session indexes, the session's list and the writer's
 * count. Sealing runs through all of it, because a sealed packet resists the other operations, and
 * sealing without identifiers protects the whole region.
 */
#include <gtest/gtest.h>

#include "kernel_fixture.h"

namespace qel {
namespace {

using Op = KernelOperation;

class MemoryManageTest : public KernelFixture {
 protected:
  // Sets the clock first, so that a packet's age follows from `ts` and not from the order of the
  // writes.
  Cid at(const std::string& pid, int64_t ts, const std::string& text,
         std::optional<std::string> ns = std::nullopt,
         std::optional<std::string> session = std::nullopt) {
    clock->wall = ts;
    return stored(pid, packet(text, std::move(ns), std::move(session)));
  }
  SyscallResult seal(const std::string& pid, std::vector<Cid> cids) {
    return call(pid, Op::MemSeal, payload::MemSeal{std::move(cids)});
  }
  // With an empty `cids` the operation picks the `n` oldest packets itself; with identifiers
  // listed, the tests pass 0 for `n`.
  SyscallResult evict(const std::string& pid, std::vector<Cid> cids, uint64_t n) {
    return call(pid, Op::MemEvict, payload::MemEvict{std::move(cids), n});
  }
};

TEST_F(MemoryManageTest, EvictTakesTheOldestUnsealedPackets) {
  const std::string a = add_active("alpha", "ns:a");
  const Cid t5 = at(a, 5, "sealed");
  const Cid t30 = at(a, 30, "thirty");
  const Cid t10 = at(a, 10, "ten");
  const Cid t20 = at(a, 20, "twenty");
  seal(a, {t5});
  // The oldest packet, at 5, is sealed and passed over, so the two taken are those at 10 and 20,
  // although 30 was written before both.
  const SyscallResult r = evict(a, {}, 2);
  ASSERT_EQ(r.outcome, AuditOutcome::Success);
  EXPECT_EQ(r.value, SyscallValue::count(2));
  EXPECT_EQ(r.audit.target, "evicted:2");
  // What remains keeps its order of insertion.
  EXPECT_EQ(kernel.namespace_index().at("ns:a").items(), (std::vector<Cid>{t5, t30}));
  EXPECT_FALSE(kernel.get_packet(t10).has_value());
  EXPECT_FALSE(kernel.get_packet(t20).has_value());
  EXPECT_EQ(agent(a).memory_region.used_packets, 2u);
  EXPECT_EQ(evict(a, {}, 0).value, SyscallValue::count(0));
}

TEST_F(MemoryManageTest, EvictListedPacketsOnlyFromManagedNamespaces) {
  const std::string a = add_active("alpha", "ns:a");
  const std::string b = add_active("beta", "ns:b");
  call(a, Op::SessionCreate, payload::SessionCreate{"s", {}, {}});
  const Cid mine = at(a, 1, "mine", std::nullopt, "s");
  const Cid theirs = at(b, 2, "theirs");
  const Cid gone = Cid::new_v1(0x71, Multihash{});
  // The other agent's packet and the unknown identifier are skipped without failing the request,
  // and the repeated one counts once, since it is gone by the second time: 1 in all.
  const SyscallResult r = evict(a, {theirs, mine, gone, mine}, 0);
  EXPECT_EQ(r.value, SyscallValue::count(1));
  EXPECT_TRUE(kernel.get_packet(theirs).has_value());
  // Every list that named the packet forgets it.
  EXPECT_TRUE(kernel.namespace_index().at("ns:a").empty());
  EXPECT_TRUE(kernel.session_index().at("s").empty());
  EXPECT_TRUE(kernel.sessions().at("s").packet_cids.empty());
  EXPECT_EQ(agent(b).memory_region.used_packets, 1u);
}

TEST_F(MemoryManageTest, EvictionLowersTheWritersCount) {
  const std::string a = add_active("alpha", "ns:a");
  const std::string b = add_active("beta", "ns:b");
  // Lets b write into a's namespace, so that the packet's writer and the owner of its namespace
  // differ.
  call(a, Op::AccessGrant, payload::AccessGrant{"ns:a", b, true, true, {}});
  const Cid by_b = at(b, 1, "from b", "ns:a");
  at(a, 2, "from a");
  EXPECT_EQ(agent(b).memory_region.used_packets, 1u);
  EXPECT_EQ(evict(a, {by_b}, 0).value, SyscallValue::count(1));
  // The count belongs to whoever wrote the packet, so b's falls although a did the evicting; a's
  // own stays at 1.
  EXPECT_EQ(agent(b).memory_region.used_packets, 0u);
  EXPECT_EQ(agent(a).memory_region.used_packets, 1u);
}

TEST_F(MemoryManageTest, EvictionProtectionAndForeignPayload) {
  const std::string a = add_active("alpha", "ns:a");
  const Cid p = at(a, 1, "p");
  // A payload of the wrong kind fails the operation before it touches the packet it names.
  SyscallResult r = call(a, Op::MemEvict, payload::MemSeal{{p}});
  EXPECT_EQ(r.outcome, AuditOutcome::Failed);
  EXPECT_EQ(r.audit.error, "Invalid payload");
  EXPECT_TRUE(kernel.get_packet(p).has_value());

  // An empty list seals the region itself. From then on an eviction is refused as a whole, whereas
  // a single sealed packet is merely passed over.
  seal(a, {});
  r = evict(a, {p}, 0);
  EXPECT_EQ(r.outcome, AuditOutcome::Denied);
  EXPECT_FALSE(r.audit.target.has_value());
  EXPECT_EQ(r.audit.error, "Memory region eviction-protected");
  EXPECT_EQ(r.value, SyscallValue::error("Eviction-protected"));
}

TEST_F(MemoryManageTest, TierChanges) {
  const std::string a = add_active("alpha", "ns:a");
  const Cid p = at(a, 1, "p");
  const Cid q = at(a, 2, "q");
  // Names q alone, so the region stays open and p can still change tier.
  seal(a, {q});
  const Cid none = Cid::new_v1(0x71, Multihash{});
  // `audit_error` is the text in the audit entry and `value_error` the one returned to the caller;
  // they differ, and both are compared only where the outcome is not a success.
  struct Case {
    Op op;
    Cid cid;
    MemoryTier tier;
    AuditOutcome outcome;
    std::string audit_error, value_error;
  };
  // The order matters for p, which goes to Cold and from there to Archive. The tier set is the one
  // in the payload, for a promotion as for a demotion.
  const Case cases[] = {
      {Op::MemDemote, p, MemoryTier::Cold, AuditOutcome::Success, "", ""},
      {Op::MemPromote, p, MemoryTier::Archive, AuditOutcome::Success, "", ""},
      {Op::MemPromote, q, MemoryTier::Hot, AuditOutcome::Denied,
       "Cannot change tier of sealed packet", "Packet is sealed"},
      {Op::MemDemote, none, MemoryTier::Cold, AuditOutcome::Failed,
       "Packet not found", "Not found"},
  };
  for (const Case& c : cases) {
    const SyscallResult r = call(a, c.op, payload::MemTierChange{c.cid, c.tier});
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.audit.operation, c.op);
    EXPECT_EQ(r.audit.target, c.cid.to_string());
    if (c.outcome == AuditOutcome::Success) {
      EXPECT_EQ(r.value, SyscallValue::cid(c.cid));
      EXPECT_EQ(kernel.get_packet(c.cid)->tier, c.tier);
    } else {
      EXPECT_EQ(r.audit.error, c.audit_error);
      EXPECT_EQ(r.value, SyscallValue::error(c.value_error));
    }
  }
}

TEST_F(MemoryManageTest, ClearRemovesUnsealedPacketsEverywhere) {
  const std::string a = add_active("alpha", "ns:a");
  call(a, Op::SessionCreate, payload::SessionCreate{"s", {}, {}});
  const Cid p1 = at(a, 1, "1", std::nullopt, "s");
  const Cid p2 = at(a, 2, "2", std::nullopt, "s");
  const Cid p3 = at(a, 3, "3", std::nullopt, "s");
  seal(a, {p2});
  const SyscallResult r = call(a, Op::MemClear, payload::MemRead{p1});  // any payload
  // p1 and p3 go, while the sealed p2 stays, and stays in each list that names it.
  EXPECT_EQ(r.value, SyscallValue::count(2));
  EXPECT_EQ(r.audit.target, "cleared:2");
  EXPECT_EQ(kernel.namespace_index().at("ns:a").items(), std::vector<Cid>{p2});
  EXPECT_EQ(kernel.session_index().at("s").items(), std::vector<Cid>{p2});
  EXPECT_EQ(kernel.sessions().at("s").packet_cids, std::vector<Cid>{p2});
  EXPECT_FALSE(kernel.get_packet(p3).has_value());
  EXPECT_EQ(agent(a).memory_region.used_packets, 1u);
  // The check goes over the kernel's records once more, to find a list or count that the clearing
  // left out of step.
  EXPECT_EQ(call(a, Op::IntegrityCheck).outcome, AuditOutcome::Success);
}

TEST_F(MemoryManageTest, SealListedOrWholeRegion) {
  const std::string a = add_active("alpha", "ns:a");
  const std::string b = add_active("beta", "ns:b");
  const Cid p = at(a, 1, "p");
  const Cid theirs = at(b, 2, "theirs");
  const Cid none = Cid::new_v1(0x71, Multihash{});
  SyscallResult r = seal(a, {p, p, none, theirs});
  // Both mentions of p count, unlike in an eviction, because the packet is still there the second
  // time. The unknown identifier and the other agent's packet add nothing.
  EXPECT_EQ(r.value, SyscallValue::count(2));
  EXPECT_EQ(r.audit.target, "sealed:2");
  EXPECT_TRUE(kernel.sealed().contains(p));
  EXPECT_FALSE(kernel.sealed().contains(theirs));
  EXPECT_FALSE(kernel.sealed().contains(none));

  r = call(a, Op::MemSeal, payload::MemEvict{{}, 3});
  EXPECT_EQ(r.outcome, AuditOutcome::Failed);
  EXPECT_EQ(r.audit.error, "Invalid payload");
  // A wrong payload must not pass for an empty list, which would seal the whole region.
  EXPECT_FALSE(agent(a).memory_region.sealed);

  // Without identifiers: the region and everything in the namespace.
  const std::string c = add_active("gamma", "ns:c");
  // A count of 0 does not mean that nothing happened: the namespace holds no packets, but the
  // region is sealed against writes and evictions.
  EXPECT_EQ(seal(c, {}).value, SyscallValue::count(0));
  EXPECT_TRUE(agent(c).memory_region.sealed);
  EXPECT_FALSE(agent(c).memory_region.protection.write);
  EXPECT_FALSE(agent(c).memory_region.protection.evict);
  // A sealed region turns a write away with the same text as a full one.
  EXPECT_EQ(write(c, packet("late")).value, SyscallValue::error("Region at capacity"));
  at(a, 3, "q");
  // p was sealed before and counts again, together with the new q.
  EXPECT_EQ(seal(a, {}).value, SyscallValue::count(2));
}

}  // namespace
}  // namespace qel
