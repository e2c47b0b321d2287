#pragma once
// The four kinds of entry that a compiled state vector lists: intents,
// decisions, contradictions and observations found in an agent's packets.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cid/cid.h"
#include "core/schema/cid_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

// A request made by an input packet, open until a later packet answers it.
struct Intent {
  std::string intent_id;
  std::string description;
  bool open = false;
  int64_t created_at = 0;
  std::optional<int64_t> resolved_at;
  std::vector<Cid> evidence_cids;

  bool operator==(const Intent&) const = default;
};

// A decision recorded by a decision packet.
struct DecisionRecord {
  std::string description;
  std::optional<std::string> reasoning;
  std::optional<float> confidence;
  int64_t decided_at = 0;
  std::optional<Cid> source_cid;

  bool operator==(const DecisionRecord&) const = default;
};

// An old and a new claim about one entity.
struct ContradictionRecord {
  std::string entity_id;
  std::string old_claim;
  std::string new_claim;
  std::optional<std::string> resolution;
  int64_t detected_at = 0;
  std::optional<Cid> old_cid;
  std::optional<Cid> new_cid;

  bool operator==(const ContradictionRecord&) const = default;
};

// What an extraction packet says about one entity.
struct Observation {
  std::string entity_id;
  std::string summary;
  int64_t updated_at = 0;
  std::vector<Cid> source_cids;

  bool operator==(const Observation&) const = default;
};

// ---- field tables -------------------------------------------------------
// The entries have JSON and CBOR forms but no debug text.

template <>
struct RecordSchema<Intent> {
  static constexpr std::string_view name = "Intent";
  static constexpr bool has_debug_text = false;
  static const auto& fields() {
    using R = Intent;
    static const auto f = std::make_tuple(
        field("intent_id", &R::intent_id),
        field("description", &R::description),
        field("open", &R::open),
        field("created_at", &R::created_at),
        field("resolved_at", &R::resolved_at),
        field("evidence_cids", &R::evidence_cids));
    return f;
  }
};

template <>
struct RecordSchema<DecisionRecord> {
  static constexpr std::string_view name = "DecisionRecord";
  static constexpr bool has_debug_text = false;
  static const auto& fields() {
    using R = DecisionRecord;
    static const auto f = std::make_tuple(
        field("description", &R::description),
        field("reasoning", &R::reasoning),
        field("confidence", &R::confidence),
        field("decided_at", &R::decided_at),
        field("source_cid", &R::source_cid));
    return f;
  }
};

template <>
struct RecordSchema<ContradictionRecord> {
  static constexpr std::string_view name = "ContradictionRecord";
  static constexpr bool has_debug_text = false;
  static const auto& fields() {
    using R = ContradictionRecord;
    static const auto f = std::make_tuple(
        field("entity_id", &R::entity_id),
        field("old_claim", &R::old_claim),
        field("new_claim", &R::new_claim),
        field("resolution", &R::resolution),
        field("detected_at", &R::detected_at),
        field("old_cid", &R::old_cid),
        field("new_cid", &R::new_cid));
    return f;
  }
};

template <>
struct RecordSchema<Observation> {
  static constexpr std::string_view name = "Observation";
  static constexpr bool has_debug_text = false;
  static const auto& fields() {
    using R = Observation;
    static const auto f = std::make_tuple(
        field("entity_id", &R::entity_id),
        field("summary", &R::summary),
        field("updated_at", &R::updated_at),
        field("source_cids", &R::source_cids));
    return f;
  }
};

}  // namespace qel
