/*
 * Plain data for a compiled memory state and its per-entity part, each paired with a field table
 * that the generic JSON and CBOR codecs walk to write or read it. Table order is output order, so
 * moving a row changes the encoded bytes and the positions expected by the JSON array form. A new
 * member joins the defaulted comparison by itself, but is encoded only once it has a row in the
 * table.
 */
#pragma once
// The compiled state of one agent's memory in one namespace.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/cid/cid.h"
#include "core/records/memory/json_map.h"
#include "core/records/memory/root32.h"
#include "core/records/memory/state_vector_entries.h"
#include "core/schema/cid_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

struct EntityState {
  std::string entity_id;
  JsonMap attributes;
  int64_t last_seen = 0;
  uint64_t mention_count = 0;
  // In JSON each identifier is an array of its bytes, so a list holding one default CID is written
  // [[1,0,0,0]].
  std::vector<Cid> source_cids;

  bool operator==(const EntityState&) const = default;
};

struct StateVector {
  uint64_t sn = 0;
  std::string agent_pid;
  std::string namespace_;  // keyed "namespace"
  // std::map keeps the keys sorted, so equal contents encode to the same bytes whatever the
  // insertion order.
  std::map<std::string, EntityState> entities;
  std::vector<Intent> intents;
  std::vector<DecisionRecord> decisions;
  std::vector<ContradictionRecord> contradictions;
  std::vector<Observation> observations;
  std::optional<std::string> summary;
  uint64_t source_packet_count = 0;
  uint64_t source_token_count = 0;
  Root32 source_rw_root{};
  std::optional<Cid> sv_cid;  // absent while the identifier is computed
  int64_t created_at = 0;

  // Compares sv_cid and created_at too, so two states with the same memory but different creation
  // times are unequal.
  bool operator==(const StateVector&) const = default;
};

// ---- field tables -------------------------------------------------------
// JSON and CBOR forms; no debug text.

template <>
struct RecordSchema<EntityState> {
  static constexpr std::string_view name = "EntityState";
  static constexpr bool has_debug_text = false;
  static const auto& fields() {
    using R = EntityState;
    static const auto f = std::make_tuple(
        field("entity_id", &R::entity_id),
        field("attributes", &R::attributes),
        field("last_seen", &R::last_seen),
        field("mention_count", &R::mention_count),
        field("source_cids", &R::source_cids));
    return f;
  }
};

// No row uses written_when_present(), so an absent summary or sv_cid is written as null in JSON as
// in CBOR, and the CBOR map has 14 entries either way.
template <>
struct RecordSchema<StateVector> {
  static constexpr std::string_view name = "StateVector";
  static constexpr bool has_debug_text = false;
  static const auto& fields() {
    using R = StateVector;
    static const auto f = std::make_tuple(
        field("sn", &R::sn),
        field("agent_pid", &R::agent_pid),
        field("namespace", &R::namespace_),
        field("entities", &R::entities),
        field("intents", &R::intents),
        field("decisions", &R::decisions),
        field("contradictions", &R::contradictions),
        field("observations", &R::observations),
        field("summary", &R::summary),
        field("source_packet_count", &R::source_packet_count),
        field("source_token_count", &R::source_token_count),
        field("source_rw_root", &R::source_rw_root),
        field("sv_cid", &R::sv_cid),
        field("created_at", &R::created_at));
    return f;
  }
};

}  // namespace qel
