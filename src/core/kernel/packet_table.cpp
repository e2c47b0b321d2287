#include "core/kernel/packet_table.h"

#include "core/sync/make_room.h"

namespace qel {

void PacketTable::release(Entry& entry) {
  entry.packet_.release(pool_);
  pool_.release(entry.writer_);
  entry = Entry{};
}

std::pair<PacketTable::Entry*, bool> PacketTable::insert_or_assign(const Cid& cid,
                                                                   MemPacket&& packet,
                                                                   std::string_view writer_pid,
                                                                   MemoryTier identified_tier) {
  if (Entry* existing = find(cid)) {
    StoredPacket replaced(std::move(packet), cid, pool_);
    existing->packet_.release(pool_);
    existing->packet_ = std::move(replaced);
    return {existing, false};
  }
  const auto position = static_cast<uint32_t>(entries_.size());
  // Everything the entry needs is made before the table changes: a failure
  // leaves the table and its pool as they were.
  StoredPacket stored(std::move(packet), cid, pool_);
  TextPool::Id writer = TextPool::kNone;
  try {
    if (!writer_pid.empty()) writer = pool_.acquire(writer_pid);
    make_room_for(entries_);
    index_.reserve(index_.size() + 1);
  } catch (...) {
    pool_.release(writer);
    stored.release(pool_);
    throw;
  }
  Entry& entry = entries_.emplace_back();
  entry.key_ = PackedCid(cid);
  entry.packet_ = std::move(stored);
  entry.writer_ = writer;
  entry.identified_tier_ = identified_tier;
  entry.live_ = true;
  index_.insert(std::hash<Cid>{}(cid), position);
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

bool PacketTable::seal(const Cid& cid) {
  Entry* entry = find(cid);
  if (entry == nullptr) return false;
  if (!entry->sealed_) {
    entry->sealed_ = true;
    ++sealed_;
  }
  return true;
}

void PacketTable::erase(const Cid& cid) {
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

void PacketTable::compact() {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!at(i).live_) continue;
    if (kept != i) at(kept) = std::move(at(i));
    ++kept;
  }
  entries_.truncate(kept);
  index_.clear();
  index_.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i)
    index_.insert(at(i).key_.hash(), static_cast<uint32_t>(i));
}

}  // namespace qel
