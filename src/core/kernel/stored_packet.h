#pragma once
// A stored packet in the form the kernel keeps it. Most packets differ from
// what MemPacket::create builds only in a handful of fields; such a packet
// is held in about 200 bytes: the payload packed (packed_json.h, in place
// when short), the payload identifier packed, its texts as ids in
// the table's TextPool, its enumerations as bytes and its annotations
// (entities, tags, confidence) behind a pointer when it has any. Any other
// packet, or one whose payload does not pack, is kept whole behind one
// pointer.
// Either way materialize() gives back exactly the packet that was stored.
//
// The texts are counted in a pool the packet does not own: its owner hands
// the same pool to every call and calls release() before dropping it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cid/cid.h"
#include "core/json/json_value.h"
#include "core/kernel/packed_cid.h"
#include "core/kernel/packed_json.h"
#include "core/kernel/text_pool.h"
#include "core/records/memory/mem_packet.h"
#include "core/records/memory/memory_enums.h"

namespace qel {

class StoredPacket {
 public:
  StoredPacket() = default;
  // Takes `packet`, stored under `key`, apart; its texts go into `pool`.
  // Only a packet kept whole is moved from.
  StoredPacket(MemPacket&& packet, const Cid& key, TextPool& pool);

  StoredPacket(StoredPacket&&) noexcept = default;
  StoredPacket& operator=(StoredPacket&&) noexcept = default;

  // Gives the texts back to `pool` and drops the packet.
  void release(TextPool& pool);

  // The packet as it was stored (with any tier change since).
  MemPacket materialize(const Cid& key, const TextPool& pool) const;
  // The same, written over whatever `out` holds.
  void materialize_into(MemPacket& out, const Cid& key, const TextPool& pool) const;

  // Whether the packet is held in the small form.
  bool compact() const { return whole_ == nullptr; }

  // The namespace and session id, or nullptr when absent.
  const std::string* namespace_(const TextPool& pool) const;
  const std::string* session_id(const TextPool& pool) const;
  int64_t ts() const { return whole_ ? whole_->index.ts : ts_; }
  MemoryTier tier() const { return whole_ ? whole_->tier : tier_; }
  void set_tier(MemoryTier tier) {
    if (whole_) whole_->tier = tier;
    else tier_ = tier;
  }

 private:
  struct Annotations {
    std::vector<std::string> entities;
    std::vector<std::string> tags;
    std::optional<float> confidence;
  };

  PackedJson payload_;
  PackedCid payload_cid_;
  std::unique_ptr<Annotations> annotations_;
  std::unique_ptr<MemPacket> whole_;
  int64_t ts_ = 0;
  TextPool::Id namespace_id_ = TextPool::kNone;
  TextPool::Id session_id_ = TextPool::kNone;
  TextPool::Id pipeline_id_ = TextPool::kNone;
  TextPool::Id subject_id_ = TextPool::kNone;
  TextPool::Id principal_id_ = TextPool::kNone;
  PacketType packet_type_ = PacketType::Input;
  SourceKind source_kind_ = SourceKind::SelfSource;
  uint8_t trust_tier_ = 0;
  MemoryTier tier_ = MemoryTier::Hot;
  MemoryScope scope_ = MemoryScope::Working;
  bool index_cid_is_key_ = false;  // otherwise the default CID
};

}  // namespace qel
