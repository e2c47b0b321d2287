// A long seeded run of mixed operations, after which the kernel's tables
// must agree with each other.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <unordered_set>

#include "kernel_fixture.h"

namespace qel {
namespace {

using Op = KernelOperation;

class RandomSequenceTest : public KernelFixture {};

TEST_F(RandomSequenceTest, TablesStayConsistent) {
  // The fixed seed gives each run of a build the same operations, so a failure can be repeated.
  std::mt19937_64 rng(20261212);
  // n must be above zero, since a remainder by zero is undefined; some_cid checks for an empty
  // list before it picks.
  const auto pick = [&rng](std::size_t n) {
    return static_cast<std::size_t>(rng() % n);
  };

  std::vector<std::string> pids;
  for (int i = 0; i < 4; ++i)
    pids.push_back(add_active("agent" + std::to_string(i), "ns:" + std::to_string(i)));
  // Besides the agents' own namespaces there is a nested one, one with a trailing slash and one
  // with a leading "./", so grants and writes also meet names that are not equal as text.
  const std::vector<std::string> spaces = {"ns:0", "ns:1", "ns:2", "ns:3",
                                           "ns:0/sub", "ns:1/sub/", "./ns:2"};
  const std::vector<std::string> sessions = {"s0", "s1", "s2"};
  std::vector<Cid> written;
  // Nothing is ever taken out of the list, so later steps can also name packets that were evicted
  // or cleared. Until the first write the default identifier is used.
  const auto some_cid = [&]() {
    return written.empty() ? Cid() : written[pick(written.size())];
  };

  for (int step = 0; step < 4000; ++step) {
    clock->wall += static_cast<int64_t>(pick(3));  // repeats within a ms
    const std::string& me = pids[pick(pids.size())];
    // May be the same agent as the caller, so grants and revokes to oneself occur too.
    const std::string& other = pids[pick(pids.size())];
    switch (pick(16)) {
      case 0:
      case 1:
      case 2: {
        std::optional<std::string> ns;
        if (pick(2) == 0) ns = spaces[pick(spaces.size())];
        std::optional<std::string> session;
        if (pick(2) == 0) session = sessions[pick(sessions.size())];
        const SyscallResult r =
            write(me, packet("t" + std::to_string(pick(5)), ns, session));
        // A write that returns no identifier adds nothing here.
        if (r.value.as_cid()) written.push_back(*r.value.as_cid());
        break;
      }
      case 3:
        read(me, some_cid());
        break;
      case 4:
        // One grant in three expires at the current time plus 5. The clock gains 1 per step on
        // average, so such a grant runs out after a few steps, while the run goes on.
        call(me, Op::AccessGrant,
             payload::AccessGrant{spaces[pick(spaces.size())], other, pick(2) == 0,
                                  pick(2) == 0,
                                  pick(3) == 0 ? std::optional<int64_t>(clock->wall + 5)
                                               : std::nullopt});
        break;
      case 5:
        call(me, Op::AccessRevoke,
             payload::AccessRevoke{spaces[pick(spaces.size())], other});
        break;
      case 6:
        // The tier is drawn apart from the direction, so a promotion or demotion may name a tier
        // that does not fit it.
        call(me, pick(2) ? Op::MemPromote : Op::MemDemote,
             payload::MemTierChange{some_cid(), static_cast<MemoryTier>(pick(4))});
        break;
      case 7:
        // Half of the evictions name no packet and pass a number from 0 to 3; the others name two
        // identifiers, which may be the same one twice.
        if (pick(2) == 0)
          call(me, Op::MemEvict, payload::MemEvict{{}, pick(4)});
        else
          call(me, Op::MemEvict, payload::MemEvict{{some_cid(), some_cid()}, 0});
        break;
      case 8:
        // Drawn in one of 16 x 4 = 64 steps, so the tables have time to fill up between clears.
        if (pick(4) == 0) call(me, Op::MemClear);
        break;
      case 9:
        call(me, Op::MemSeal, payload::MemSeal{{some_cid()}});
        break;
      case 10:
        call(me, Op::SessionCreate,
             payload::SessionCreate{sessions[pick(sessions.size())], {}, {}});
        break;
      case 11:
        call(me, Op::SessionClose,
             payload::SessionClose{sessions[pick(sessions.size())]});
        break;
      case 12:
        call(me, Op::SessionCompress,
             payload::SessionCompress{sessions[pick(sessions.size())], "a", "s"});
        break;
      case 13:
        if (pick(10) == 0) call(me, Op::GarbageCollect);
        break;
      case 14:
        if (pick(10) == 0) call(me, Op::IndexRebuild);
        break;
      case 15:
        // An empty list is drawn in one of 16 x 200 = 3200 steps, about once in the whole run.
        if (pick(200) == 0) call(me, Op::MemSeal, payload::MemSeal{{}});
        break;
    }
  }
  // The loops below would pass on empty tables, so the run must have left packets behind.
  ASSERT_GT(kernel.packets().size(), 20u);

  const SyscallResult check = call(pids[0], Op::IntegrityCheck);
  EXPECT_EQ(check.outcome, AuditOutcome::Success) << check.audit.error.value_or("");

  for (const auto* index : {&kernel.namespace_index(), &kernel.session_index()}) {
    for (const auto& [key, list] : *index) {
      // A new set for each key: a packet may stand under several keys, but only once under each.
      std::unordered_set<Cid> seen;
      for (const Cid& cid : list) {
        EXPECT_TRUE(kernel.get_packet(cid).has_value()) << key;
        EXPECT_TRUE(seen.insert(cid).second) << key;
      }
    }
  }
  for (const auto& [id, session] : kernel.sessions())
    for (const Cid& cid : session.packet_cids)
      EXPECT_TRUE(kernel.get_packet(cid).has_value()) << id;

  std::map<std::string, uint64_t> stored_by;
  for (const auto& [cid, origin] : kernel.packet_origins()) {
    EXPECT_TRUE(kernel.get_packet(cid).has_value());
    ++stored_by[origin.writer_pid];
  }
  // Every origin was just seen to have a packet, so equal counts leave no packet without an
  // origin.
  EXPECT_EQ(kernel.packet_origins().size(), kernel.packets().size());
  // For an agent with no packets left, stored_by[pid] creates a zero, so its counter must have
  // come back down to 0.
  for (const std::string& pid : pids)
    EXPECT_EQ(kernel.get_agent(pid)->memory_region.used_packets, stored_by[pid])
        << pid;
}

}  // namespace
}  // namespace qel
