#include "core/kernel/packet_table.h"

namespace qel {

std::pair<PacketTable::Entry*, bool> PacketTable::insert_or_assign(const Cid& cid,
                                                                   MemPacket packet) {
  if (Entry* existing = find(cid)) {
    existing->packet = std::move(packet);
    return {existing, false};
  }
  const auto position = static_cast<uint32_t>(entries_.size());
  Entry& entry = entries_.emplace_back();
  entry.cid = cid;
  entry.packet = std::move(packet);
  index_.insert(std::hash<Cid>{}(cid), position);
  ++live_;
  return {&entry, true};
}

bool PacketTable::seal(const Cid& cid) {
  Entry* entry = find(cid);
  if (entry == nullptr) return false;
  if (!entry->sealed) {
    entry->sealed = true;
    ++sealed_;
  }
  return true;
}

void PacketTable::erase(const Cid& cid) {
  const uint64_t hash = std::hash<Cid>{}(cid);
  const uint32_t at = index_.find(hash, [&](uint32_t position) {
    return entries_[position].cid == cid;
  });
  if (at == PositionIndex::npos) return;
  index_.erase(hash, at);
  Entry& entry = entries_[at];
  if (entry.sealed) --sealed_;
  entry = Entry{};  // releases the packet now
  entry.live = false;
  --live_;
  const std::size_t removed = entries_.size() - live_;
  if (removed > 64 && removed > live_) compact();
}

void PacketTable::compact() {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].live) continue;
    if (kept != i) entries_[kept] = std::move(entries_[i]);
    ++kept;
  }
  entries_.resize(kept);
  entries_.shrink_to_fit();
  index_.clear();
  index_.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i)
    index_.insert(std::hash<Cid>{}(entries_[i].cid), static_cast<uint32_t>(i));
}

}  // namespace qel
