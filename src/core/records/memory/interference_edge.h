/*
 * Models a step between two state vectors as an edge that owns a delta, which in turn owns lists
 * of what was added, changed, removed, opened or closed. Each of the three records has a field
 * table naming its members for the serialized forms. The tables nest as the records do: the edge's
 * "delta" entry leads to the delta's table, and "entities_changed" to that of EntityChange.
 */
#pragma once
// How an agent's compiled state changed between two state vectors.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cid/cid.h"
#include "core/records/memory/state_vector.h"
#include "core/records/memory/state_vector_entries.h"
#include "core/schema/cid_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

// One entity whose attributes differ between the two vectors.
struct EntityChange {
  std::string entity_id;
  // Only key names are kept; neither the old nor the new values are part of this record.
  std::vector<std::string> changed_keys;
  std::vector<std::string> removed_keys;

  bool operator==(const EntityChange&) const = default;
};

// Additions carry whole records, while removed entities and closed intents are plain strings. The
// default-made delta has every list empty, which stands for no change.
struct StateDelta {
  std::vector<EntityState> entities_added;
  std::vector<EntityChange> entities_changed;
  std::vector<std::string> entities_removed;
  std::vector<Intent> intents_opened;
  std::vector<std::string> intents_closed;
  std::vector<DecisionRecord> decisions_made;
  std::vector<ContradictionRecord> contradictions_detected;
  std::vector<Observation> observations_updated;

  // Lists compare element by element in order, so two deltas with the same entries in a different
  // order are unequal.
  bool operator==(const StateDelta&) const = default;
};

struct InterferenceEdge {
  std::string agent_pid;
  // The pair tells which two vectors the delta lies between; nothing in the record enforces that
  // from_sn is below to_sn.
  uint64_t from_sn = 0;
  uint64_t to_sn = 0;
  StateDelta delta;
  std::vector<Cid> cause_evidence_cids;
  // Compared as a plain double, so an edge holding NaN is not equal even to itself.
  double confidence = 0.0;
  // Being optional, it takes part in equality: an edge without its identifier differs from the
  // same edge once it is filled in.
  std::optional<Cid> ie_cid;  // absent while the identifier is computed
  int64_t created_at = 0;

  bool operator==(const InterferenceEdge&) const = default;
};

// ---- field tables -------------------------------------------------------
// JSON (edges only as elements of a list) and CBOR forms; no debug text.

template <>
struct RecordSchema<EntityChange> {
  static constexpr std::string_view name = "EntityChange";
  // Opts this record out of the debug text form; the other two tables here do the same.
  static constexpr bool has_debug_text = false;
  static const auto& fields() {
    using R = EntityChange;
    static const auto f = std::make_tuple(
        field("entity_id", &R::entity_id),
        field("changed_keys", &R::changed_keys),
        field("removed_keys", &R::removed_keys));
    return f;
  }
};

// Keys match the member names one for one. A list added to StateDelta needs an entry here too, or
// it would be compared but not serialized.
template <>
struct RecordSchema<StateDelta> {
  static constexpr std::string_view name = "StateDelta";
  static constexpr bool has_debug_text = false;
  static const auto& fields() {
    using R = StateDelta;
    static const auto f = std::make_tuple(
        field("entities_added", &R::entities_added),
        field("entities_changed", &R::entities_changed),
        field("entities_removed", &R::entities_removed),
        field("intents_opened", &R::intents_opened),
        field("intents_closed", &R::intents_closed),
        field("decisions_made", &R::decisions_made),
        field("contradictions_detected", &R::contradictions_detected),
        field("observations_updated", &R::observations_updated));
    return f;
  }
};

template <>
struct RecordSchema<InterferenceEdge> {
  static constexpr std::string_view name = "InterferenceEdge";
  static constexpr bool has_debug_text = false;
  static const auto& fields() {
    using R = InterferenceEdge;
    // Built once on the first call and shared afterwards, so callers receive a reference and never
    // a fresh table.
    static const auto f = std::make_tuple(
        field("agent_pid", &R::agent_pid),
        field("from_sn", &R::from_sn),
        field("to_sn", &R::to_sn),
        field("delta", &R::delta),
        field("cause_evidence_cids", &R::cause_evidence_cids),
        field("confidence", &R::confidence),
        field("ie_cid", &R::ie_cid),
        field("created_at", &R::created_at));
    return f;
  }
};

// The JSON form of the `interference` table: one array of edges.
void write_interference_edges_json(const std::vector<InterferenceEdge>& edges,
                                   std::string& out);
// Takes the text of a whole array, and the result type carries either the edges or the error.
JsonResult<std::vector<InterferenceEdge>> read_interference_edges_json(
    std::string_view text);

}  // namespace qel
