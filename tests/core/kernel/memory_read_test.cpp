/*
 * Checks who may read a packet. A read has to find the packet, then needs access to its namespace,
 * by ownership, a grant or a mount, and a mount's filters can still turn it down. The fixture
 * gives one agent a packet in its home and one in a namespace below it, and a second agent tries
 * to reach them. The last test calls the filter function directly, one condition at a time.
 */
#include <gtest/gtest.h>

#include "core/kernel/mount_filter.h"
#include "kernel_fixture.h"

namespace qel {
namespace {

using Op = KernelOperation;

class MemoryReadTest : public KernelFixture {
 protected:
  // Also called by hand inside a test to start over with new agents and packets. The kernel stays
  // the same, so grants made earlier remain, but for the earlier agents.
  void SetUp() override {
    a = add_active("alpha", "ns:a");
    b = add_active("beta", "ns:b");
    // Opens the lower namespace to a for writing, which storing the second packet below depends
    // on.
    agent(a).writable_namespaces.push_back("ns:a/sub");
    in_a = stored(a, packet("a1"));
    clock->wall += 1;
    in_sub = stored(a, packet("a2", "ns:a/sub"));
  }
  SyscallResult grant(const std::string& ns, const std::string& grantee,
                      bool r, bool w, std::optional<int64_t> expires = {}) {
    return call(a, Op::AccessGrant, payload::AccessGrant{ns, grantee, r, w, expires});
  }
  std::string a, b;
  Cid in_a, in_sub;
};

TEST_F(MemoryReadTest, OwnPacketKeepsTheReason) {
  const SyscallResult r = call(a, Op::MemRead, payload::MemRead{in_a}, "recall");
  ASSERT_EQ(r.outcome, AuditOutcome::Success);
  EXPECT_EQ(*r.value.as_packet(), *kernel.get_packet(in_a));
  EXPECT_EQ(r.audit.target, in_a.to_string());
  // A read in the agent's own namespace leaves the caller's reason as it was, in contrast to a
  // read through a grant.
  EXPECT_EQ(r.audit.reason, "recall");
}

TEST_F(MemoryReadTest, GrantedCrossAgentReadIsMarkedInTheResultOnly) {
  SyscallResult r = read(b, in_a);
  EXPECT_EQ(r.outcome, AuditOutcome::Denied);
  EXPECT_EQ(r.audit.error, "Agent " + b + " lacks read access to namespace ns:a");
  EXPECT_EQ(r.value, SyscallValue::error("Namespace read denied"));

  ASSERT_EQ(grant("ns:a", b, true, false).outcome, AuditOutcome::Success);
  r = call(b, Op::MemRead, payload::MemRead{in_a}, "why");
  ASSERT_EQ(r.outcome, AuditOutcome::Success);
  // The returned audit entry names the source namespace in place of the caller's reason, while the
  // kernel's log keeps the reason as given. Code that needs the caller's words must take them from
  // the log.
  EXPECT_EQ(r.audit.reason, "cross_agent_read:src_ns=ns:a");
  EXPECT_EQ(last_entry().reason, "why");
}

TEST_F(MemoryReadTest, SourcesOfReadAccess) {
  // `arrange` sets up the access for b and runs only after the agents are renewed, so its lambdas
  // must reach `a`, `b` and the clock by reference.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    bool read_sub;  // read the packet of ns:a/sub, else the one of ns:a
    bool allowed;
  };
  const Case cases[] = {
      {"no access", [] {}, false, false},
      {"prefix grant covers below", [&] { grant("ns:a", b, true, false); },
       true, true},
      {"exact grant on the sub namespace", [&] { grant("ns:a/sub", b, true, false); },
       true, true},
      {"grant below does not cover above", [&] { grant("ns:a/sub", b, true, false); },
       false, false},
      {"write-only grant grants no read", [&] { grant("ns:a", b, false, true); },
       false, false},
      {"read-only mount", [&] {
         KernelTestAccess::add_mount(kernel, b, {"ns:a", "/a", MountMode::ReadOnly, {}});
       }, true, true},
      {"sealed mount", [&] {
         KernelTestAccess::add_mount(kernel, b, {"ns:a", "/a", MountMode::Sealed, {}});
       }, false, true},
      {"execute mount grants nothing", [&] {
         MountFilter none;
         none.tier_filter = std::vector<MemoryTier>{};
         KernelTestAccess::add_mount(kernel, b, {"ns:a", "/a", MountMode::Execute, {none}});
       }, false, false},
      {"expired prefix grant", [&] {
         // The expiry lies one millisecond in the past, so the grant on ns:a no longer covers the
         // packet in ns:a/sub.
         grant("ns:a", b, true, false, clock->wall - 1);
       }, true, false},
      {"negative expiry has lapsed", [&] { grant("ns:a", b, true, false, -5); },
       false, false},
      {"future expiry", [&] { grant("ns:a", b, true, false, clock->wall + 100); },
       true, true},
  };
  for (const Case& c : cases) {
    // Without this, access given in one case would carry over to the next and a later denial could
    // not be observed.
    SetUp();  // fresh agents and packets for each case
    c.arrange();
    EXPECT_EQ(read(b, c.read_sub ? in_sub : in_a).outcome,
              c.allowed ? AuditOutcome::Success : AuditOutcome::Denied)
        << c.name;
  }
}

TEST_F(MemoryReadTest, PrefixGrantDoesNotCoverASiblingName) {
  // The name starts with the text ns:a but does not lie below it, as ns:a/sub does. Comparing bare
  // prefixes would let this read through.
  agent(a).writable_namespaces.push_back("ns:ab");
  const Cid other = stored(a, packet("x", "ns:ab"));
  grant("ns:a", b, true, false);
  EXPECT_EQ(read(b, other).outcome, AuditOutcome::Denied);
}

TEST_F(MemoryReadTest, ExpiredExactGrantIsRemovedWhenMet) {
  // Valid up to 10 past the current time; moving the clock by 11 below makes it lapse.
  grant("ns:a", b, true, true, clock->wall + 10);
  // Listed for another reason as well: this read still succeeds.
  agent(b).readable_namespaces.push_back("ns:a");
  agent(b).writable_namespaces.push_back("ns:a");
  clock->wall += 11;
  // This read succeeds through the listing, yet it changes state: meeting the lapsed grant removes
  // it.
  EXPECT_EQ(read(b, in_a).outcome, AuditOutcome::Success);
  EXPECT_EQ(kernel.access_grants().find(b, "ns:a"), nullptr);
  // Each mention of ns:a goes, the one added by hand included, from the readable and the writable
  // list alike. That is why the same read is denied the second time.
  EXPECT_EQ(agent(b).readable_namespaces, std::vector<std::string>{"ns:b"});
  EXPECT_EQ(agent(b).writable_namespaces, std::vector<std::string>{"ns:b"});
  EXPECT_EQ(read(b, in_a).outcome, AuditOutcome::Denied);
}

TEST_F(MemoryReadTest, MountFiltersApplyEvenToTheOwnNamespace) {
  MountFilter hot_only;
  hot_only.tier_filter = std::vector<MemoryTier>{MemoryTier::Hot};
  // The mount is on a's own home and would not be needed for access; it is there for its filter
  // alone.
  KernelTestAccess::add_mount(kernel, a, {"ns:a", "/a", MountMode::ReadOnly, {hot_only}});
  EXPECT_EQ(read(a, in_a).outcome, AuditOutcome::Success);
  // The first read passed because the packet was still Hot. Moving it to Cold takes it out of the
  // filter's list, and owning the namespace does not help.
  call(a, Op::MemDemote, payload::MemTierChange{in_a, MemoryTier::Cold});
  const SyscallResult r = read(a, in_a);
  EXPECT_EQ(r.outcome, AuditOutcome::Denied);
  EXPECT_EQ(r.audit.error,
            "Packet " + in_a.to_string() + " filtered by mount for namespace ns:a");
  EXPECT_EQ(r.value, SyscallValue::error("Mount filter denied"));
}

TEST_F(MemoryReadTest, UnknownIdentifierFails) {
  const Cid nowhere = Cid::new_v1(0x71, Multihash{});
  const SyscallResult r = read(a, nowhere);
  // An identifier with no packet is a failure and not a denial, so callers can tell the two apart
  // by the outcome.
  EXPECT_EQ(r.outcome, AuditOutcome::Failed);
  EXPECT_EQ(r.audit.target, nowhere.to_string());
  EXPECT_EQ(r.audit.error, "Packet " + nowhere.to_string() + " not found");
  EXPECT_EQ(r.value, SyscallValue::error("Not found"));
}

TEST(MountFilterTest, EachConditionOfAFilter) {
  // One packet meets or misses each condition; the copies below differ from it only in their
  // entities, so a different result can come from nothing else.
  MemPacket p;
  p.content.packet_type = PacketType::Decision;
  p.index.ts = 150;
  p.tier = MemoryTier::Warm;
  p.content.entities = {"user:42"};
  MemPacket no_entities = p;
  no_entities.content.entities.clear();
  MemPacket other_entity = p;
  other_entity.content.entities = {"order:7"};

  // Starts from an empty filter, which accepts the packet, and lets the case set a single
  // condition on it.
  auto with = [](auto set) {
    MountFilter f;
    set(f);
    return f;
  };
  struct Case {
    std::string name;
    MountFilter filter;
    const MemPacket* packet;
    bool accepted;
  };
  // An unset condition accepts, but a set and empty type list matches nothing. Entities differ: a
  // packet without them passes even an empty list. Both ends of a time range count, so 150 lies in
  // 150 to 200 and in 100 to 150 but not in 151 to 200. A pattern needs its star to match a
  // prefix: user:* takes user:42, user:4 does not. A packet limit of 0 has no say here, as the
  // function judges one packet at a time.
  const Case cases[] = {
      {"empty filter", MountFilter{}, &p, true},
      {"type listed", with([](MountFilter& f) { f.packet_types = std::vector{PacketType::Decision}; }), &p, true},
      {"type not listed", with([](MountFilter& f) { f.packet_types = std::vector{PacketType::Input}; }), &p, false},
      {"empty type list", with([](MountFilter& f) { f.packet_types = std::vector<PacketType>{}; }), &p, false},
      {"range inclusive start", with([](MountFilter& f) { f.time_range = std::pair<int64_t, int64_t>{150, 200}; }), &p, true},
      {"range inclusive end", with([](MountFilter& f) { f.time_range = std::pair<int64_t, int64_t>{100, 150}; }), &p, true},
      {"outside range", with([](MountFilter& f) { f.time_range = std::pair<int64_t, int64_t>{151, 200}; }), &p, false},
      {"prefix pattern", with([](MountFilter& f) { f.entity_filter = std::vector<std::string>{"user:*"}; }), &p, true},
      {"pattern misses", with([](MountFilter& f) { f.entity_filter = std::vector<std::string>{"user:*"}; }), &other_entity, false},
      {"no entities pass", with([](MountFilter& f) { f.entity_filter = std::vector<std::string>{}; }), &no_entities, true},
      {"exact pattern", with([](MountFilter& f) { f.entity_filter = std::vector<std::string>{"user:4"}; }), &p, false},
      {"tier listed", with([](MountFilter& f) { f.tier_filter = std::vector{MemoryTier::Warm}; }), &p, true},
      {"tier not listed", with([](MountFilter& f) { f.tier_filter = std::vector{MemoryTier::Hot}; }), &p, false},
      {"max packets is no condition", with([](MountFilter& f) { f.max_packets = 0; }), &p, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mount_filter_accepts(c.filter, *c.packet), c.accepted) << c.name;
}

}  // namespace
}  // namespace qel
