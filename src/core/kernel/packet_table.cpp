#include "core/kernel/packet_table.h"

#include <new>
#include <utility>

#include "core/sync/make_room.h"

namespace qel {

void PacketTable::release(Entry& entry) {
  entry.packet_.release(pool_);
  pool_.release(entry.writer_);
  entry = Entry{};
}

PacketTable::PreparedInsert::PreparedInsert(PreparedInsert&& other) noexcept
    : table(std::exchange(other.table, nullptr)),
      cid(other.cid),
      existing(other.existing),
      stored(std::move(other.stored)),
      writer(std::exchange(other.writer, TextPool::kNone)),
      identified_tier(other.identified_tier) {}

PacketTable::PreparedInsert::~PreparedInsert() {
  if (table == nullptr) return;
  stored.release(table->pool_);
  table->pool_.release(writer);
}

PacketTable::PreparedInsert PacketTable::prepare_insert_or_assign(const Cid& cid,
                                                                  MemPacket&& packet,
                                                                  std::string_view writer_pid,
                                                                  MemoryTier identified_tier) {
  // The packet's texts are held from here; a failure below lets them go.
  PreparedInsert prepared(*this, cid);
  prepared.stored = StoredPacket(std::move(packet), cid, pool_);
  prepared.existing = find(cid);
  if (prepared.existing != nullptr) return prepared;
  prepared.identified_tier = identified_tier;
  if (!writer_pid.empty()) prepared.writer = pool_.acquire(writer_pid);
  make_room_for(entries_);
  make_room_for(index_);
  return prepared;
}

std::pair<PacketTable::Entry*, bool> PacketTable::commit(PreparedInsert&& prepared) noexcept {
  prepared.table = nullptr;  // what it holds passes to the table
  if (Entry* existing = prepared.existing) {
    // The same content again: the packet stays in the tier a promotion or
    // demotion moved it to (so a sealed packet's tier stays fixed), not in
    // the one it was written with.
    prepared.stored.set_tier(existing->packet_.tier());
    existing->packet_.release(pool_);
    existing->packet_ = std::move(prepared.stored);
    return {existing, false};
  }
  const auto position = static_cast<uint32_t>(entries_.size());
  Entry& entry = entries_.emplace_back();
  entry.key_ = PackedCid(prepared.cid);
  entry.packet_ = std::move(prepared.stored);
  entry.writer_ = prepared.writer;
  entry.identified_tier_ = prepared.identified_tier;
  entry.live_ = true;
  index_.insert(std::hash<Cid>{}(prepared.cid), position);
  ++live_;
  return {&entry, true};
}

void PacketTable::set_origin(Entry& entry, std::string_view writer_pid,
                             MemoryTier identified_tier) {
  const TextPool::Id writer = writer_pid.empty() ? TextPool::kNone : pool_.acquire(writer_pid);
  pool_.release(entry.writer_);
  entry.writer_ = writer;
  entry.identified_tier_ = identified_tier;
}

void PacketTable::set_writerless_origin(Entry& entry, MemoryTier identified_tier) noexcept {
  pool_.release(entry.writer_);
  entry.writer_ = TextPool::kNone;
  entry.identified_tier_ = identified_tier;
}

bool PacketTable::seal(const Cid& cid) {
  Entry* entry = find(cid);
  if (entry == nullptr) return false;
  if (!entry->sealed_) {
    entry->sealed_ = true;
    ++sealed_;
  }
  return true;
}

void PacketTable::erase(const Cid& cid) noexcept {
  const uint64_t hash = std::hash<Cid>{}(cid);
  const uint32_t found = index_.find(hash, [&](uint32_t position) {
    return at(position).key_.same_as(cid);
  });
  if (found == PositionIndex::npos) return;
  index_.erase(hash, found);
  Entry& entry = at(found);
  if (entry.sealed_) --sealed_;
  release(entry);  // the packet and its texts go now; the slot stays removed
  --live_;
  const std::size_t removed = entries_.size() - live_;
  if (removed > 64 && removed > live_) compact();
}

void PacketTable::compact() noexcept {
  // The index of the compacted entries is made first; without memory for
  // it the removed slots stay until a later removal tries again.
  PositionIndex index;
  try {
    make_room_for(index, live_);
  } catch (const std::bad_alloc&) {
    return;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!at(i).live_) continue;
    if (kept != i) at(kept) = std::move(at(i));
    index.insert(at(kept).key_.hash(), static_cast<uint32_t>(kept));
    ++kept;
  }
  entries_.truncate(kept);
  index_ = std::move(index);
}

}  // namespace qel
