/*
 * Splits a memory packet into a small record plus pooled texts, and rebuilds the packet from them.
 * The constructor takes a packet apart when its unstored fields hold fixed values and its payload
 * packs; otherwise it moves the packet whole behind whole_, and later calls branch on that
 * pointer. Small-form texts are counted in the caller's pool: the constructor takes them, release
 * gives them back, and rebuilding in between needs the same pool and key.
 */
#include "core/kernel/stored_packet.h"

#include <utility>

namespace qel {
namespace {

// Whether every field outside the small form holds what MemPacket::create
// puts there, and the index names the packet itself or nothing.
bool fits_small_form(const MemPacket& p, const Cid& key) {
  const ContentPlane& c = p.content;
  const ProvenancePlane& v = p.provenance;
  const PacketIndex& i = p.index;
  // A field tested here is not stored: materialize_into writes the tested value back as a
  // constant. The two lists have to change together, or a packet would come back altered. A packet
  // with version 2 fails the test and is kept whole.
  return p.type_ == "mem_packet" && p.version == 1 &&
         c.schema_version == "1.0" && c.encoding == "json" && !c.chapter_hint &&
         v.evidence_refs.empty() && v.epistemic == EpistemicStatus::Observed &&
         !v.supersedes && !v.reasoning && !v.domain_code &&
         p.authority == AuthorityPlane{} &&
         (i.packet_cid == key || i.packet_cid == Cid()) && i.block_no == -1 &&
         i.prolly_key.empty() && !i.merkle_proof && i.seq_index == 0 &&
         !p.tool_interaction && !p.state_snapshot && p.metadata.empty();
}

}  // namespace

StoredPacket::StoredPacket(MemPacket&& packet, const Cid& key, TextPool& pool) {
  std::optional<PackedJson> payload;
  if (fits_small_form(packet, key)) payload = PackedJson::pack(packet.content.payload);
  // Empty either because a field falls outside the small form or because the payload did not pack.
  // No text has been acquired yet, so a whole packet owes the pool nothing.
  if (!payload) {
    whole_ = std::make_unique<MemPacket>(std::move(packet));
    return;
  }
  ContentPlane& c = packet.content;
  payload_ = std::move(*payload);
  payload_cid_ = PackedCid(c.payload_cid);
  if (!c.entities.empty() || !c.tags.empty() || packet.provenance.confidence) {
    // Allocated before the first acquire, so a failure here leaves no pool count to undo. A
    // confidence alone is enough to need it, even 0.0, since the test is for presence.
    annotations_ = std::make_unique<Annotations>(Annotations{
        std::move(c.entities), std::move(c.tags), packet.provenance.confidence});
  }
  ts_ = packet.index.ts;
  try {
    namespace_id_ = pool.acquire_optional(packet.namespace_);
    session_id_ = pool.acquire_optional(packet.session_id);
    pipeline_id_ = pool.acquire(packet.pipeline_id);
    subject_id_ = pool.acquire(packet.subject_id);
    principal_id_ = pool.acquire(packet.provenance.source.principal_id);
  } catch (...) {
    // The texts taken so far go back, so a failure leaves the pool as it
    // was (the ids not reached are still kNone).
    release(pool);
    throw;
  }
  packet_type_ = c.packet_type;
  source_kind_ = packet.provenance.source.kind;
  trust_tier_ = packet.provenance.trust_tier;
  tier_ = packet.tier;
  scope_ = packet.scope;
  // Only the key or the default CID can be here, so one bit tells them apart. When the key is
  // itself the default, false still restores the right value.
  index_cid_is_key_ = packet.index.packet_cid == key && key != Cid();
}

void StoredPacket::release(TextPool& pool) {
  // Ids still at kNone are skipped by the pool, which lets this run on a half-built packet and
  // makes a second call harmless. Two fields with equal text share an id but were counted twice,
  // so each gives back one. Moving a packet copies its ids, so only the destination may be
  // released.
  if (compact()) {
    for (TextPool::Id id :
         {namespace_id_, session_id_, pipeline_id_, subject_id_, principal_id_})
      pool.release(id);
  }
  *this = StoredPacket();
}

MemPacket StoredPacket::materialize(const Cid& key, const TextPool& pool) const {
  if (whole_) return *whole_;
  MemPacket p;
  materialize_into(p, key, pool);
  return p;
}

namespace {

void assign_optional(std::optional<std::string>& out, const TextPool& pool, TextPool::Id id) {
  if (id == TextPool::kNone) out.reset();
  else if (out) out->assign(pool.text(id));
  else out.emplace(pool.text(id));
}

}  // namespace

void StoredPacket::materialize_into(MemPacket& p, const Cid& key, const TextPool& pool) const {
  if (whole_) {
    p = *whole_;
    return;
  }
  // Every field is set: `p` may hold another packet. Assigning over it
  // keeps its buffers.
  p.type_ = "mem_packet";
  p.version = 1;

  ContentPlane& c = p.content;
  c.packet_type = packet_type_;
  payload_.unpack_into(c.payload);
  c.payload_cid = payload_cid_.cid();
  c.schema_version = "1.0";
  c.encoding = "json";
  c.chapter_hint.reset();

  ProvenancePlane& v = p.provenance;
  v.source.kind = source_kind_;
  v.source.principal_id = pool.text(principal_id_);
  v.trust_tier = trust_tier_;
  v.evidence_refs.clear();
  v.epistemic = EpistemicStatus::Observed;
  v.supersedes.reset();
  v.reasoning.reset();
  v.domain_code.reset();

  if (annotations_) {
    c.entities = annotations_->entities;
    c.tags = annotations_->tags;
    v.confidence = annotations_->confidence;
  } else {
    c.entities.clear();
    c.tags.clear();
    v.confidence.reset();
  }

  p.authority = AuthorityPlane{};

  PacketIndex& i = p.index;
  // The key is not kept in the packet, so a caller passing a different one gets that one back as
  // the packet's CID.
  i.packet_cid = index_cid_is_key_ ? key : Cid();
  i.block_no = -1;
  i.prolly_key.clear();
  i.merkle_proof.reset();
  i.ts = ts_;
  i.seq_index = 0;

  p.pipeline_id = pool.text(pipeline_id_);
  p.subject_id = pool.text(subject_id_);
  p.tier = tier_;
  p.scope = scope_;
  assign_optional(p.session_id, pool, session_id_);
  assign_optional(p.namespace_, pool, namespace_id_);
  p.tool_interaction.reset();
  p.state_snapshot.reset();
  p.metadata.clear();
}

// The result points into the kept packet or the pool, so it must not be used after this packet is
// released.
const std::string* StoredPacket::namespace_(const TextPool& pool) const {
  if (whole_) return whole_->namespace_ ? &*whole_->namespace_ : nullptr;
  return namespace_id_ == TextPool::kNone ? nullptr : &pool.text(namespace_id_);
}

const std::string* StoredPacket::session_id(const TextPool& pool) const {
  if (whole_) return whole_->session_id ? &*whole_->session_id : nullptr;
  return session_id_ == TextPool::kNone ? nullptr : &pool.text(session_id_);
}

}  // namespace qel
