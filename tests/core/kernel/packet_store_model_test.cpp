// A seeded run of writes, reads, tier moves, seals, evictions, clears,
// collections and index rebuilds by one agent in its own namespace,
// compared after every step with a model: the packets in the order they
// were first stored, with their tiers and seals. Listings, counts and the
// bounded readers must agree with the model and with each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kernel_fixture.h"

namespace qel {
namespace {

using Op = KernelOperation;

// What the model knows of one stored packet. The defaults match a first write, which leaves the
// packet hot and unsealed.
struct Modeled {
  Cid cid;
  MemoryTier tier = MemoryTier::Hot;
  bool sealed = false;
};

class PacketStoreModelTest : public KernelFixture {
 protected:
  // Vector order is part of the check: listings must match the model position by position. The
  // ASSERT macros leave only this function, so the caller has to test for a fatal failure itself.
  void expect_agrees(const std::vector<Modeled>& model) {
    std::vector<Cid> expected;
    for (const Modeled& m : model) expected.push_back(m.cid);

    std::vector<Cid> listed;
    for (const auto& [cid, packet] : kernel.packets()) listed.push_back(cid);
    ASSERT_EQ(listed, expected);
    // With no packets left, the index may lack the namespace or hold an empty list; both count as
    // empty here.
    const auto index = kernel.namespace_index().find("ns:m");
    const std::vector<Cid> indexed =
        index == kernel.namespace_index().end() ? std::vector<Cid>{} : index->second.items();
    ASSERT_EQ(indexed, expected);

    EXPECT_EQ(kernel.namespace_packet_count("ns:m"), model.size());
    const std::vector<MemPacket> all = kernel.packets_in_namespace("ns:m");
    ASSERT_EQ(all.size(), model.size());
    // A limit of 0 asks for no packets rather than for all of them, and a limit one past the size
    // must return just what exists.
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{3}, model.size() + 1}) {
      const std::vector<MemPacket> some = kernel.packets_in_namespace("ns:m", limit);
      ASSERT_EQ(some.size(), std::min(limit, model.size()));
      EXPECT_TRUE(std::equal(some.begin(), some.end(), all.begin()));
    }
    for (std::size_t i = 0; i < model.size(); ++i) {
      EXPECT_EQ(all[i].index.packet_cid, model[i].cid);
      EXPECT_EQ(all[i].tier, model[i].tier);
      EXPECT_EQ(kernel.sealed().contains(model[i].cid), model[i].sealed);
    }
    // The loop above looks only at packets still in the model; comparing totals also catches a
    // seal kept for a packet that is gone.
    EXPECT_EQ(kernel.sealed().size(),
              static_cast<std::size_t>(std::count_if(model.begin(), model.end(),
                                                     [](const Modeled& m) { return m.sealed; })));
  }
};

TEST_F(PacketStoreModelTest, TablesFollowTheModel) {
  // The fixed seed and plain modulo replay the same steps on every run, so a failing step can be
  // reached again.
  std::mt19937_64 rng(1212);
  const auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::string me = add_active("m", "ns:m");
  std::vector<Modeled> model;
  std::vector<Cid> ever;  // every identifier written, removed ones included
  // The iterator points into the model, so it must be used before the next insertion or removal.
  const auto find = [&model](const Cid& cid) {
    return std::find_if(model.begin(), model.end(), [&](const Modeled& m) { return m.cid == cid; });
  };
  // May return an identifier that was already removed, or an empty Cid before the first write,
  // which also keeps pick from dividing by zero.
  const auto some_cid = [&]() { return ever.empty() ? Cid() : ever[pick(ever.size())]; };
  // Sealed packets outlast every kind of removal, so all the removing cases go through this one
  // filter.
  const auto drop_unsealed = [&model](auto doomed) {
    std::erase_if(model, [&](const Modeled& m) { return !m.sealed && doomed(m.cid); });
  };

  for (int step = 0; step < 3000; ++step) {
    clock->wall += static_cast<int64_t>(pick(2));  // same text, same ms: same packet
    switch (pick(12)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        const SyscallResult r = write(me, packet("t" + std::to_string(pick(150))));
        ASSERT_EQ(r.outcome, AuditOutcome::Success);
        const Cid cid = *r.value.as_cid();
        // Writing a packet that is still held changes nothing: it keeps its position, tier and
        // seal.
        if (find(cid) == model.end()) model.push_back({cid, MemoryTier::Hot, false});
        ever.push_back(cid);
        break;
      }
      case 4: {
        const Cid cid = some_cid();
        EXPECT_EQ(read(me, cid).outcome,
                  find(cid) != model.end() ? AuditOutcome::Success : AuditOutcome::Failed);
        break;
      }
      case 5: {
        const Cid cid = some_cid();
        const auto tier = static_cast<MemoryTier>(pick(4));
        call(me, pick(2) ? Op::MemPromote : Op::MemDemote, payload::MemTierChange{cid, tier});
        // Promote and demote are modeled alike: the packet ends in the named tier whichever way
        // that lies, unless it is sealed or gone.
        if (auto m = find(cid); m != model.end() && !m->sealed) m->tier = tier;
        break;
      }
      case 6: {
        // Seals are never lifted here, so they are made rare, about 1 step in 48, to leave enough
        // packets that can still be removed.
        if (pick(4) != 0) break;
        const Cid cid = some_cid();
        call(me, Op::MemSeal, payload::MemSeal{{cid}});
        if (auto m = find(cid); m != model.end()) m->sealed = true;
        break;
      }
      case 7: {
        // The three picks may repeat or name packets already gone; the model ignores both.
        std::vector<Cid> chosen{some_cid(), some_cid(), some_cid()};
        call(me, Op::MemEvict, payload::MemEvict{chosen, 0});
        drop_unsealed([&](const Cid& cid) {
          return std::find(chosen.begin(), chosen.end(), cid) != chosen.end();
        });
        break;
      }
      case 8: {
        // The oldest by write time, which is first-stored order here.
        const std::size_t count = pick(4);
        call(me, Op::MemEvict, payload::MemEvict{{}, count});
        std::vector<Cid> oldest;
        // Sealed packets are passed over without using up the count: with a count of 2 and the
        // first packet sealed, the second and third go.
        for (const Modeled& m : model)
          if (!m.sealed && oldest.size() < count) oldest.push_back(m.cid);
        drop_unsealed([&](const Cid& cid) {
          return std::find(oldest.begin(), oldest.end(), cid) != oldest.end();
        });
        break;
      }
      case 9:
        // Together with the switch this clears on about 1 step in 120, which lets the store grow
        // in between.
        if (pick(10) != 0) break;
        call(me, Op::MemClear);
        drop_unsealed([](const Cid&) { return true; });
        break;
      case 10:
        if (pick(10) != 0) break;
        call(me, Op::GarbageCollect);  // no sessions: every unsealed packet goes
        drop_unsealed([](const Cid&) { return true; });
        break;
      case 11:
        // A rebuild must leave everything as it was, so the model has no change to make.
        if (pick(5) == 0) call(me, Op::IndexRebuild);
        break;
    }
    expect_agrees(model);
    // Stops at the first mismatch, before later steps bury it under follow-on failures.
    if (HasFatalFailure()) return;
  }
  // The agent's usage counter is kept apart from the tables, so it is compared on its own after
  // all the additions and removals.
  EXPECT_EQ(kernel.get_agent(me)->memory_region.used_packets, model.size());
  EXPECT_EQ(call(me, Op::IntegrityCheck).outcome, AuditOutcome::Success);
}

}  // namespace
}  // namespace qel
