#include "core/kernel/packet_table.h"

#include <new>

namespace qel {

static_assert(alignof(PacketTable::Entry) <= TableMemory::kAlignment);

PacketTable::Entry& PacketTable::append() {
  if (count_ == capacity_) {
    const std::size_t room = chunk_capacity(chunks_.size());
    chunks_.emplace_back(room * sizeof(Entry));
    capacity_ += room;
  }
  Entry* entry = ::new (slot(count_)) Entry();
  ++count_;
  return *entry;
}

void PacketTable::destroy_entries() noexcept {
  for (std::size_t i = 0; i < count_; ++i) at(i).~Entry();
  count_ = 0;
}

void PacketTable::take(PacketTable& other) noexcept {
  chunks_ = std::move(other.chunks_);
  other.chunks_.clear();
  capacity_ = std::exchange(other.capacity_, 0);
  count_ = std::exchange(other.count_, 0);
  index_ = std::move(other.index_);
  pool_ = std::move(other.pool_);
  live_ = std::exchange(other.live_, 0);
  sealed_ = std::exchange(other.sealed_, 0);
}

void PacketTable::release(Entry& entry) {
  entry.packet_.release(pool_);
  pool_.release(entry.writer_);
  entry = Entry{};
}

std::pair<PacketTable::Entry*, bool> PacketTable::insert_or_assign(const Cid& cid,
                                                                   MemPacket&& packet) {
  if (Entry* existing = find(cid)) {
    StoredPacket replaced(std::move(packet), cid, pool_);
    existing->packet_.release(pool_);
    existing->packet_ = std::move(replaced);
    return {existing, false};
  }
  const auto position = static_cast<uint32_t>(count_);
  StoredPacket stored(std::move(packet), cid, pool_);
  Entry& entry = append();
  entry.key_ = PackedCid(cid);
  entry.packet_ = std::move(stored);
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
  const std::size_t removed = count_ - live_;
  if (removed > 64 && removed > live_) compact();
}

void PacketTable::compact() {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    if (!at(i).live_) continue;
    if (kept != i) at(kept) = std::move(at(i));
    ++kept;
  }
  for (std::size_t i = kept; i < count_; ++i) at(i).~Entry();
  count_ = kept;
  while (!chunks_.empty() && capacity_ - chunk_capacity(chunks_.size() - 1) >= kept) {
    capacity_ -= chunk_capacity(chunks_.size() - 1);
    chunks_.pop_back();
  }
  chunks_.shrink_to_fit();
  index_.clear();
  index_.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i)
    index_.insert(at(i).key_.hash(), static_cast<uint32_t>(i));
}

}  // namespace qel
