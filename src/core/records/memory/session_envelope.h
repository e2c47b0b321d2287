/*
 * Holds a session's identity, lifetime, packets and links to other sessions, together with the
 * field tables that give each record its keys. Packets are referred to by content identifier and
 * related sessions by id, so an envelope owns none of them. A compression result sits inside the
 * envelope as an optional value and is absent from a newly created session. The structs enforce no
 * agreement between counts, lists and times; code that changes one has to update the others.
 */
#pragma once
// The kernel's record of one session, and what a compression of the
// session removed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cid/cid.h"
#include "core/records/memory/mem_packet.h"
#include "core/records/memory/memory_enums.h"
#include "core/schema/cid_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

struct CompressionMeta {
  std::string algorithm;
  uint64_t original_count = 0;
  uint64_t compressed_count = 0;
  std::vector<Cid> evicted_cids;
  // For example, 100 reduced to 25 gives 0.25, so a smaller value means stronger compression. It
  // is stored, not derived, and must be set again when either count changes; an original_count of
  // 0 has no defined quotient.
  float ratio = 0.0f;  // compressed_count / original_count, as a float32
  int64_t compressed_at = 0;
  std::optional<std::string> compressor_agent;

  // The ratio is compared exactly as a float, so a NaN there makes a record unequal even to
  // itself.
  bool operator==(const CompressionMeta&) const = default;
};

struct SessionEnvelope {
  std::string type_;
  uint32_t version = 0;
  std::string session_id;
  std::string agent_id;
  std::string namespace_;  // keyed "namespace"
  std::optional<std::string> label;
  std::vector<Cid> packet_cids;
  int64_t started_at = 0;
  // Empty while the session is open, which is how create leaves it.
  std::optional<int64_t> ended_at;
  MemoryTier tier = MemoryTier::Hot;
  MemoryScope scope = MemoryScope::Episodic;
  std::optional<CompressionMeta> compression;
  std::optional<std::string> parent_session_id;
  std::vector<std::string> child_session_ids;
  std::optional<std::string> summary;
  std::optional<Cid> summary_cid;
  uint64_t total_tokens = 0;
  JsonMap metadata;

  // An open session of kind "session", version 1, hot and episodic, with
  // no packets, children, compression or metadata.
  static SessionEnvelope create(std::string session_id, std::string agent_id,
                                std::string namespace_, int64_t started_at);

  // Lists compare element by element, so the same packet identifiers in another order make two
  // envelopes unequal.
  bool operator==(const SessionEnvelope&) const = default;
};

// ---- field tables -------------------------------------------------------

template <>
struct RecordSchema<CompressionMeta> {
  static constexpr std::string_view name = "CompressionMeta";
  static const auto& fields() {
    using R = CompressionMeta;
    static const auto f = std::make_tuple(
        field("algorithm", &R::algorithm),
        field("original_count", &R::original_count),
        field("compressed_count", &R::compressed_count),
        field("evicted_cids", &R::evicted_cids),
        field("ratio", &R::ratio),
        field("compressed_at", &R::compressed_at),
        field("compressor_agent", &R::compressor_agent));
    return f;
  }
};

template <>
struct RecordSchema<SessionEnvelope> {
  static constexpr std::string_view name = "SessionEnvelope";
  static const auto& fields() {
    using R = SessionEnvelope;
    // Built once, on the first call, and then shared by reference. A member added to the struct
    // joins operator== by itself but enters this table only by hand. Only child_session_ids and
    // total_tokens carry an explicit default here; packet_cids does not.
    static const auto f = std::make_tuple(
        field("type", &R::type_).shown_as("type_"),
        field("version", &R::version),
        field("session_id", &R::session_id),
        field("agent_id", &R::agent_id),
        field("namespace", &R::namespace_),
        field("label", &R::label),
        field("packet_cids", &R::packet_cids),
        field("started_at", &R::started_at),
        field("ended_at", &R::ended_at),
        field("tier", &R::tier),
        field("scope", &R::scope),
        field("compression", &R::compression),
        field("parent_session_id", &R::parent_session_id),
        field("child_session_ids", &R::child_session_ids).or_default(),
        field("summary", &R::summary),
        field("summary_cid", &R::summary_cid),
        field("total_tokens", &R::total_tokens).or_default(0),
        field("metadata", &R::metadata));
    return f;
  }
};

}  // namespace qel
