// The packet table and the identifier lists against simple models: a seeded
// run of stores, replacements, seals and removals (enough removals to make
// the table reclaim its slots), checked after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "core/cid/cid.h"
#include "core/kernel/cid_list.h"
#include "core/kernel/packet_table.h"

namespace qel {
namespace {

// A SHA-256-coded identifier whose digest starts with `n`'s bytes.
Cid cid_of(uint64_t n, uint8_t tail = 0) {
  Multihash hash;
  hash.code = kHashSha256;
  hash.size = 32;
  std::memcpy(hash.digest.data(), &n, sizeof n);
  hash.digest[31] = tail;
  return Cid::new_v1(kCodecDagCbor, hash);
}

MemPacket packet_named(std::string name) {
  MemPacket p;
  p.subject_id = std::move(name);
  return p;
}

struct ModelEntry {
  Cid cid;
  std::string subject;
  bool sealed = false;
};

void expect_matches(const PacketTable& table, const std::vector<ModelEntry>& model) {
  ASSERT_EQ(table.size(), model.size());
  std::size_t i = 0;
  for (const auto& [cid, packet] : table.packets()) {
    ASSERT_LT(i, model.size());
    EXPECT_EQ(cid, model[i].cid) << "position " << i;
    EXPECT_EQ(packet.subject_id, model[i].subject);
    ++i;
  }
  EXPECT_EQ(i, model.size());
  std::size_t sealed = 0;
  for (const ModelEntry& m : model) {
    const PacketTable::Entry* entry = table.find(m.cid);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->sealed(), m.sealed);
    sealed += m.sealed;
  }
  EXPECT_EQ(table.sealed_count(), sealed);
}

TEST(PacketTableTest, FollowsModelThroughStoresSealsAndRemovals) {
  std::mt19937_64 rng(424242);
  PacketTable table;
  std::vector<ModelEntry> model;
  // Identifiers collide in their first 8 bytes in pairs (same n, another
  // tail), so lookups must compare whole identifiers.
  const auto random_cid = [&rng] { return cid_of(rng() % 200, static_cast<uint8_t>(rng() % 2)); };
  const auto in_model = [&model](const Cid& cid) {
    return std::find_if(model.begin(), model.end(),
                        [&](const ModelEntry& m) { return m.cid == cid; });
  };

  for (int step = 0; step < 8000; ++step) {
    const Cid cid = random_cid();
    const auto found = in_model(cid);
    switch (rng() % 5) {
      case 0:
      case 1: {  // store or replace
        const std::string name = "p" + std::to_string(step);
        const auto [entry, inserted] = table.insert_or_assign(cid, packet_named(name));
        EXPECT_EQ(inserted, found == model.end());
        EXPECT_EQ(entry->cid(), cid);
        if (found == model.end()) model.push_back({cid, name, false});
        else found->subject = name;
        break;
      }
      case 2:  // seal
        EXPECT_EQ(table.seal(cid), found != model.end());
        if (found != model.end()) found->sealed = true;
        break;
      default:  // remove
        table.erase(cid);
        if (found != model.end()) model.erase(found);
        EXPECT_FALSE(table.contains(cid));
        break;
    }
    if (step % 41 == 0) expect_matches(table, model);
  }
  expect_matches(table, model);

  // Removing everything leaves an empty table that still takes new entries.
  for (const ModelEntry& m : std::vector<ModelEntry>(model)) table.erase(m.cid);
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.sealed_count(), 0u);
  EXPECT_TRUE(table.insert_or_assign(cid_of(1), packet_named("again")).second);
  EXPECT_EQ(table.size(), 1u);
}

// Entries live in chunks that double up to a large size and then stay at
// it: filling past several chunk sizes, removing most (which reclaims slots
// and drops chunks), moving the table and filling it again must keep every
// entry findable and in insertion order.
TEST(PacketTableTest, EntriesStayFoundAcrossChunkSizesRemovalsAndMoves) {
  PacketTable table;
  std::vector<ModelEntry> model;
  uint64_t next = 0;
  // Spread over the whole hash, as digests are.
  const auto spread = [](uint64_t n) { return cid_of(n * 0x9e3779b97f4a7c15ULL); };
  const auto fill = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, ++next) {
      const std::string name = "p" + std::to_string(next);
      ASSERT_TRUE(table.insert_or_assign(spread(next), packet_named(name)).second);
      model.push_back({spread(next), name, false});
    }
  };
  fill(20000);
  expect_matches(table, model);

  for (std::size_t i = 0; i < model.size(); ++i)
    if (i % 4 != 1) table.erase(model[i].cid);
  std::vector<ModelEntry> kept;
  for (std::size_t i = 1; i < model.size(); i += 4) kept.push_back(model[i]);
  model = std::move(kept);
  expect_matches(table, model);

  PacketTable moved(std::move(table));
  expect_matches(moved, model);
  EXPECT_TRUE(table.empty());
  table = std::move(moved);
  expect_matches(table, model);
  fill(9000);
  expect_matches(table, model);
  EXPECT_FALSE(table.contains(spread(next)));
}

TEST(CidListTest, FollowsModelAcrossTheScanLimit) {
  std::mt19937_64 rng(77);
  CidList list;
  std::vector<Cid> model;
  for (int step = 0; step < 5000; ++step) {
    const Cid cid = cid_of(rng() % 60, static_cast<uint8_t>(rng() % 2));
    const bool held = std::find(model.begin(), model.end(), cid) != model.end();
    if (rng() % 8 != 0) {
      // New identifiers come both ways: a list only appended to without a
      // search keeps no index and must still answer membership.
      if (!held && rng() % 2 == 0) list.push_back_new(cid);
      else EXPECT_EQ(list.push_back_unique(cid), !held);
      if (!held) model.push_back(cid);
    } else {
      // Drop a random share, sometimes nearly all (back under the limit).
      const uint64_t keep_one_in = 1 + rng() % 6;
      std::set<uint64_t> doomed;
      for (const Cid& c : model)
        if (rng() % keep_one_in != 0) doomed.insert(std::hash<Cid>{}(c) ^ c.hash.digest[31]);
      const auto gone = [&](const Cid& c) {
        return doomed.contains(std::hash<Cid>{}(c) ^ c.hash.digest[31]);
      };
      const std::size_t expected = static_cast<std::size_t>(std::count_if(model.begin(), model.end(), gone));
      EXPECT_EQ(list.erase_if(gone), expected);
      std::erase_if(model, gone);
    }
    ASSERT_EQ(list.items(), model);
    for (const Cid& c : model) EXPECT_TRUE(list.contains(c));
    EXPECT_FALSE(list.contains(cid_of(1000 + step)));
  }
}

}  // namespace
}  // namespace qel
