#pragma once
// The memory packet: one payload with its provenance, authority, place in
// the kernel's memory and free-form annotations. Built by MemPacket::create,
// identified by the content identifier of its CBOR form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cid/cid.h"
#include "core/json/json_value.h"
#include "core/records/memory/json_map.h"
#include "core/records/memory/memory_enums.h"
#include "core/records/memory/packet_attachments.h"
#include "core/records/memory/packet_planes.h"
#include "core/schema/cid_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

// The index plane: the packet's own identifier and its place.
struct PacketIndex {
  Cid packet_cid;  // the default CID until the kernel has stored the packet
  int64_t block_no = 0;
  std::vector<uint8_t> prolly_key;
  std::optional<std::string> merkle_proof;
  int64_t ts = 0;
  uint64_t seq_index = 0;

  bool operator==(const PacketIndex&) const = default;
};

struct MemPacket {
  std::string type_;
  uint32_t version = 0;
  ContentPlane content;
  ProvenancePlane provenance;
  AuthorityPlane authority;
  PacketIndex index;
  std::string pipeline_id;
  std::string subject_id;
  MemoryTier tier = MemoryTier::Hot;
  MemoryScope scope = MemoryScope::Working;
  std::optional<std::string> session_id;
  std::optional<std::string> namespace_;  // keyed "namespace"
  std::optional<ToolInteraction> tool_interaction;
  std::optional<StateSnapshot> state_snapshot;
  JsonMap metadata;

  // Builds a packet of kind "mem_packet", version 1, with every other field
  // at its starting value: the trust tier follows the source's kind, the
  // scope the packet type, `index.packet_cid` repeats `payload_cid` and
  // `index.block_no` is -1. Note the argument order: subject before
  // pipeline, the reverse of the fields.
  static MemPacket create(PacketType packet_type, JsonValue payload,
                          Cid payload_cid, std::string subject_id,
                          std::string pipeline_id, Source source, int64_t ts);

  bool operator==(const MemPacket&) const = default;
};

// The trust tier a new packet gets from the kind of its source.
uint8_t trust_tier_for(SourceKind kind);

// The memory scope a new packet gets from its packet type.
MemoryScope scope_for(PacketType type);

// ---- field tables -------------------------------------------------------

template <>
struct RecordSchema<PacketIndex> {
  static constexpr std::string_view name = "PacketIndex";
  static const auto& fields() {
    using R = PacketIndex;
    static const auto f = std::make_tuple(
        field("packet_cid", &R::packet_cid),
        field("block_no", &R::block_no).or_default(0),  // not the constructor's -1
        field("prolly_key", &R::prolly_key),
        field("merkle_proof", &R::merkle_proof),
        field("ts", &R::ts),
        field("seq_index", &R::seq_index).or_default(0));
    return f;
  }
};

template <>
struct RecordSchema<MemPacket> {
  static constexpr std::string_view name = "MemPacket";
  static const auto& fields() {
    using R = MemPacket;
    static const auto f = std::make_tuple(
        field("type", &R::type_).shown_as("type_"),
        field("version", &R::version),
        field("content", &R::content),
        field("provenance", &R::provenance),
        field("authority", &R::authority),
        field("index", &R::index),
        field("pipeline_id", &R::pipeline_id),
        field("subject_id", &R::subject_id),
        field("tier", &R::tier),
        field("scope", &R::scope),
        field("session_id", &R::session_id),
        field("namespace", &R::namespace_),
        field("tool_interaction", &R::tool_interaction),
        field("state_snapshot", &R::state_snapshot),
        field("metadata", &R::metadata));
    return f;
  }
};

}  // namespace qel
