/*
 * Drives memory writes through the kernel and checks what they leave behind: the answer, the audit
 * entry, the stored packet, the namespace and session indexes and the agent's counters. Each test
 * adds an agent whose own namespace is ns:x and sends packets as that agent. The stored timestamp
 * comes from the test clock and is part of what the identifier covers, so equal packets written
 * without moving the clock are one packet. The later tests cover refusals: bad or foreign
 * namespaces, a full or write-protected region, and mounts.
 */
#include <gtest/gtest.h>

#include "core/records/memory/record_cid.h"
#include "kernel_fixture.h"

namespace qel {
namespace {

using Op = KernelOperation;

// Adds nothing to the base and only gives the suite its name. GoogleTest builds a new fixture
// object for every test, which the exact sizes and counts below depend on.
class MemoryWriteTest : public KernelFixture {};

TEST_F(MemoryWriteTest, StoresIdentifiesAndIndexesUnderTheCanonicalPath) {
  const std::string a = add_active("alpha", "ns:x");
  call(a, Op::SessionCreate, payload::SessionCreate{"s1", {}, {}});
  clock->wall = 1700000001234;
  MemPacket p = packet("hello", "ns:x//", "s1");
  // The identifier sent by the caller must not survive the write; the kernel puts its own in this
  // slot.
  p.index.packet_cid = Cid::new_v1(0x55, Multihash{});  // caller's junk
  const SyscallResult r = write(a, p);
  // ASSERT leaves the test on failure, so the dereference of as_cid() below runs only for a
  // successful write.
  ASSERT_EQ(r.outcome, AuditOutcome::Success) << debug_text(r.value);
  const Cid cid = *r.value.as_cid();
  EXPECT_EQ(r.audit.target, cid.to_string());

  const std::optional<MemPacket> stored_packet = kernel.get_packet(cid);
  ASSERT_TRUE(stored_packet.has_value());
  EXPECT_EQ(stored_packet->namespace_, "ns:x");
  EXPECT_EQ(stored_packet->index.ts, 1700000001234);
  EXPECT_EQ(stored_packet->index.packet_cid, cid);
  // The identifier covers the stored packet with the default identifier in
  // its own slot.
  MemPacket expected = *stored_packet;
  expected.index.packet_cid = Cid();
  EXPECT_EQ(compute_cid(expected).value(), cid);

  EXPECT_EQ(kernel.packets_in_namespace("ns:x").size(), 1u);
  // Lookup takes the namespace text as it is, so the spelling the caller used finds nothing; only
  // the canonical one is a key.
  EXPECT_TRUE(kernel.packets_in_namespace("ns:x//").empty());
  EXPECT_EQ(kernel.packets_in_session("s1").size(), 1u);
  EXPECT_EQ(kernel.sessions().at("s1").packet_cids, std::vector<Cid>{cid});
  EXPECT_EQ(agent(a).total_packets, 1u);
  EXPECT_EQ(agent(a).memory_region.used_packets, 1u);
  EXPECT_EQ(agent(a).last_active_at, 1700000001234);

  // The owner reads back what it wrote.
  EXPECT_EQ(read(a, cid).outcome, AuditOutcome::Success);
}

TEST_F(MemoryWriteTest, PacketWithoutNamespaceGoesToTheCallers) {
  const std::string a = add_active("alpha", "ns:x");
  const Cid cid = stored(a, packet("x"));
  // The packet carried no namespace, and the stored copy has the caller's filled in, so the index
  // and the packet agree.
  EXPECT_EQ(kernel.get_packet(cid)->namespace_, "ns:x");
  EXPECT_EQ(kernel.namespace_index().at("ns:x").items(), std::vector<Cid>{cid});
}

TEST_F(MemoryWriteTest, RewritingTheSamePacketInOneMillisecond) {
  const std::string a = add_active("alpha", "ns:x");
  call(a, Op::SessionCreate, payload::SessionCreate{"s", {}, {}});
  const Cid first = stored(a, packet("same", std::nullopt, "s"));
  const Cid second = stored(a, packet("same", std::nullopt, "s"));
  EXPECT_EQ(first, second);
  EXPECT_EQ(kernel.packets().size(), 1u);
  EXPECT_EQ(kernel.namespace_index().at("ns:x").size(), 1u);
  EXPECT_EQ(kernel.session_index().at("s").size(), 1u);
  // The session's own list gains an entry per write, repeats included, while the session index
  // above holds the identifier once.
  EXPECT_EQ(kernel.sessions().at("s").packet_cids.size(), 2u);
  // Counts accepted writes, so the repeat raises it although nothing new was stored.
  EXPECT_EQ(agent(a).total_packets, 2u);
  EXPECT_EQ(agent(a).memory_region.used_packets, 1u);  // one stored packet
  // A later millisecond is another packet.
  clock->wall += 1;
  EXPECT_NE(stored(a, packet("same")), first);
}

// The same packet written again in the same millisecond (the clock does not
// move here) after its tier was changed, with and without a seal: it keeps
// the tier it was moved to and its seal, and the write is answered, logged
// and counted as the first rewrite above is.
TEST_F(MemoryWriteTest, RewritingKeepsTheTierAndTheSeal) {
  struct Row {
    const char* text;
    Op op;
    MemoryTier tier;
    bool seal;
  };
  // The text is also the packet's content. Since the clock stands still, the differing texts are
  // what give each row a packet of its own.
  const Row rows[] = {
      {"demoted", Op::MemDemote, MemoryTier::Cold, false},
      {"promoted", Op::MemPromote, MemoryTier::Warm, false},
      {"demoted then sealed", Op::MemDemote, MemoryTier::Archive, true},
      {"promoted then sealed", Op::MemPromote, MemoryTier::Warm, true},
  };
  const std::string a = add_active("alpha", "ns:x");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const Cid cid = stored(a, packet(row.text));
    ASSERT_EQ(call(a, row.op, payload::MemTierChange{cid, row.tier}).outcome,
              AuditOutcome::Success);
    if (row.seal) {
      ASSERT_EQ(call(a, Op::MemSeal, payload::MemSeal{{cid}}).value, SyscallValue::count(1));
    }
    // Taken after the tier change and the seal, so every difference checked below comes from the
    // rewrite alone.
    const std::size_t packets = kernel.packets().size();
    const std::size_t sealed = kernel.sealed().size();
    const std::size_t entries = kernel.audit_log().size();
    const uint64_t writes = agent(a).total_packets;
    const uint64_t used = agent(a).memory_region.used_packets;

    const SyscallResult again = write(a, packet(row.text));
    EXPECT_EQ(again.outcome, AuditOutcome::Success);
    EXPECT_EQ(again.value, SyscallValue::cid(cid));
    EXPECT_EQ(again.audit.operation, Op::MemWrite);
    EXPECT_EQ(again.audit.target, cid.to_string());
    EXPECT_EQ(kernel.audit_log().size(), entries + 1);
    EXPECT_EQ(last_entry().audit_id, again.audit.audit_id);
    EXPECT_EQ(kernel.get_packet(cid)->tier, row.tier);
    EXPECT_EQ(kernel.sealed().contains(cid), row.seal);
    EXPECT_EQ(kernel.packets().size(), packets);
    EXPECT_EQ(kernel.sealed().size(), sealed);
    // Every packet in this test lands in ns:x, so the namespace count must equal the whole table's
    // size.
    EXPECT_EQ(kernel.namespace_packet_count("ns:x"), packets);
    EXPECT_EQ(agent(a).total_packets, writes + 1);
    EXPECT_EQ(agent(a).memory_region.used_packets, used);
    // A sealed packet's tier still cannot change; an unsealed one's can.
    const SyscallResult moved =
        call(a, Op::MemPromote, payload::MemTierChange{cid, MemoryTier::Hot});
    // For example, the packet sealed in Archive is refused and stays there, while the unsealed one
    // in Cold moves to Hot.
    EXPECT_EQ(moved.outcome, row.seal ? AuditOutcome::Denied : AuditOutcome::Success);
    EXPECT_EQ(kernel.get_packet(cid)->tier, row.seal ? row.tier : MemoryTier::Hot);
  }
  EXPECT_EQ(call(a, Op::IntegrityCheck).value, SyscallValue::boolean(true));
}

TEST_F(MemoryWriteTest, Refusals) {
  const std::string a = add_active("alpha", "ns:x");
  struct Case {
    // An empty text is not the same as no namespace: it is refused below, whereas a missing one
    // falls back to the caller's.
    std::optional<std::string> ns;
    AuditOutcome outcome;
    std::optional<std::string> target;
    // The two differ when access is lacking: the audit entry names the agent and the namespace,
    // the caller gets only the short text.
    std::string audit_error, value_error;
  };
  // A path that fails validation is reported as the caller wrote it. One that passes but is not
  // writable is reported in canonical form, so "ns:other/" becomes "ns:other".
  const std::string bad = "Invalid namespace: Path traversal '..' rejected in "
                          "namespace: ns:x/../y";
  const Case cases[] = {
      {"ns:x/../y", AuditOutcome::Denied, "ns:x/../y", bad, bad},
      {"", AuditOutcome::Denied, "", "Invalid namespace: Empty namespace path",
       "Invalid namespace: Empty namespace path"},
      {"ns:other/", AuditOutcome::Denied, "ns:other",
       "Agent " + a + " lacks write access to namespace ns:other",
       "Namespace write denied"},
  };
  for (const Case& c : cases) {
    const SyscallResult r = write(a, packet("x", c.ns));
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.audit.target, c.target);
    EXPECT_EQ(r.audit.error, c.audit_error);
    EXPECT_EQ(r.value, SyscallValue::error(c.value_error));
  }
  // A refused write leaves no packet and does not count towards the agent's total.
  EXPECT_TRUE(kernel.packets().empty());
  EXPECT_EQ(agent(a).total_packets, 0u);
}

TEST_F(MemoryWriteTest, QuotaSealAndProtection) {
  const std::string a = add_active("alpha", "ns:x");
  // The first number, 2, is the packet limit the writes below run into; the second, 7, is the
  // token quota.
  EXPECT_EQ(call(a, Op::MemAlloc,
                 payload::MemAlloc{2, 7, 9, EvictionPolicy::Fifo}).audit.target,
            a);
  EXPECT_EQ(agent(a).memory_region.quota_tokens, 7u);
  EXPECT_EQ(agent(a).memory_region.eviction_policy, EvictionPolicy::Fifo);
  stored(a, packet("1"));
  stored(a, packet("2"));
  // The region holds two of two packets. Even with the Fifo policy the write is denied rather than
  // making room by dropping the oldest.
  SyscallResult r = write(a, packet("3"));
  EXPECT_EQ(r.outcome, AuditOutcome::Denied);
  // Unlike the namespace refusals, a capacity refusal records no target.
  EXPECT_FALSE(r.audit.target.has_value());
  EXPECT_EQ(r.audit.error, "Memory region at capacity or sealed");
  EXPECT_EQ(r.value, SyscallValue::error("Region at capacity"));

  // A second allocation replaces the limits of a region already in use: with two packets held, the
  // third now fits.
  call(a, Op::MemAlloc, payload::MemAlloc{0, 0, 0, EvictionPolicy::Lru});
  stored(a, packet("3"));  // 0: no limit
  // Set directly on the agent's record. With no packet limit in force, the next refusal can come
  // only from this flag.
  agent(a).memory_region.protection.write = false;
  r = write(a, packet("4"));
  EXPECT_EQ(r.audit.error, "Memory region write-protected");
  EXPECT_EQ(r.value, SyscallValue::error("Write-protected"));
}

TEST_F(MemoryWriteTest, MountsDecideWritesOutsideTheOwnNamespace) {
  const std::string a = add_active("alpha", "ns:x");
  KernelTestAccess::add_mount(kernel, a, {"ns:ro", "/ro", MountMode::ReadOnly, {}});
  KernelTestAccess::add_mount(kernel, a, {"ns:shared", "/s", MountMode::ReadWrite, {}});
  // A second mount of ns:ro, this time writable, comes after the read-only one and does not lift
  // it: the cases below still expect a denial.
  KernelTestAccess::add_mount(kernel, a, {"ns:ro", "/rw", MountMode::ReadWrite, {}});
  struct Case {
    std::string ns;
    bool allowed;
  };
  // A mount covers its namespace and the paths below it, matched at a slash: ns:shared/x is
  // allowed, ns:sharedx is not. The agent's own namespace does not extend to children, so ns:x/sub
  // is denied without a mount.
  const Case cases[] = {
      {"ns:shared", true},  {"ns:shared/x", true}, {"ns:sharedx", false},
      {"ns:ro", false},     {"ns:ro/y", false},    {"ns:x/sub", false},
  };
  for (const Case& c : cases) {
    clock->wall += 1;
    EXPECT_EQ(write(a, packet("p", c.ns)).outcome,
              c.allowed ? AuditOutcome::Success : AuditOutcome::Denied)
        << c.ns;
  }
  // A namespace listed as writable overrides a read-only mount.
  agent(a).writable_namespaces.push_back("ns:ro");
  // The same namespace was denied in the cases above, and the new list entry is the only right
  // added since.
  EXPECT_EQ(write(a, packet("p", "ns:ro")).outcome, AuditOutcome::Success);
}

}  // namespace
}  // namespace qel
