/*
 * Builds a new memory packet from the caller's payload, source and identifiers. Two fields are
 * derived rather than passed in: the trust tier comes from the source's kind and the scope from
 * the packet type, each through its own switch. Nothing is hashed here, so the payload's
 * identifier is stored as given and not compared with the payload.
 */
#include "core/records/memory/mem_packet.h"

#include <utility>

namespace qel {

uint8_t trust_tier_for(SourceKind kind) {
  switch (kind) {
    case SourceKind::SelfSource: return 3;
    case SourceKind::Tool: return 2;
    case SourceKind::User: return 1;
    case SourceKind::Web:
    case SourceKind::Untrusted: return 0;
  }
  // Reached only by a value outside the enumerators, which gets the lowest tier.
  return 0;
}

MemoryScope scope_for(PacketType type) {
  switch (type) {
    case PacketType::Input:
    case PacketType::LlmRaw:
    case PacketType::ToolResult:
      return MemoryScope::Working;
    case PacketType::Extraction:
    case PacketType::Contradiction:
      return MemoryScope::Semantic;
    case PacketType::Decision:
    case PacketType::ToolCall:
    case PacketType::Action:
    case PacketType::Feedback:
    case PacketType::StateChange:
      return MemoryScope::Episodic;
  }
  return MemoryScope::Working;
}

MemPacket MemPacket::create(PacketType packet_type, JsonValue payload,
                            Cid payload_cid, std::string subject_id,
                            std::string pipeline_id, Source source, int64_t ts) {
  MemPacket p;
  p.type_ = "mem_packet";
  p.version = 1;

  p.content.packet_type = packet_type;
  p.content.payload = std::move(payload);
  p.content.payload_cid = payload_cid;
  p.content.schema_version = "1.0";
  p.content.encoding = "json";

  p.provenance.trust_tier = trust_tier_for(source.kind);
  p.provenance.source = std::move(source);
  p.provenance.epistemic = EpistemicStatus::Observed;

  p.authority.ttl_secs = 0;

  // This is still the payload's identifier. compute_cid hashes the field as it stands, so set it
  // to the default CID before identifying the packet.
  p.index.packet_cid = payload_cid;
  p.index.block_no = -1;
  p.index.ts = ts;
  p.index.seq_index = 0;

  p.pipeline_id = std::move(pipeline_id);
  p.subject_id = std::move(subject_id);
  p.tier = MemoryTier::Hot;
  p.scope = scope_for(packet_type);
  return p;
}

}  // namespace qel
