#pragma once
// The content, provenance and authority planes of a memory packet and the
// two records they hold (Source, DelegationStep). Plain values owned by
// their packet; MemPacket::create fills them, the JSON reader may fill
// every field.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cid/cid.h"
#include "core/json/json_value.h"
#include "core/records/memory/memory_enums.h"
#include "core/schema/cid_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

// What the packet holds.
struct ContentPlane {
  PacketType packet_type = PacketType::Input;
  JsonValue payload;  // any JSON value, null included
  Cid payload_cid;
  std::string schema_version;
  std::string encoding = "json";
  std::vector<std::string> entities;
  std::vector<std::string> tags;
  std::optional<std::string> chapter_hint;

  bool operator==(const ContentPlane&) const = default;
};

// Origin of a packet's content.
struct Source {
  SourceKind kind = SourceKind::SelfSource;
  std::string principal_id;

  bool operator==(const Source&) const = default;
};

// Where the content came from and how far it is to be believed.
struct ProvenancePlane {
  Source source;
  uint8_t trust_tier = 0;
  std::vector<Cid> evidence_refs;
  std::optional<float> confidence;
  EpistemicStatus epistemic = EpistemicStatus::Observed;
  std::optional<Cid> supersedes;
  std::optional<std::string> reasoning;
  std::optional<std::string> domain_code;

  bool operator==(const ProvenancePlane&) const = default;
};

// One step of the delegation behind a packet's authority.
struct DelegationStep {
  std::string from;
  std::string to;
  std::optional<std::string> reason;
  int64_t ts = 0;

  bool operator==(const DelegationStep&) const = default;
};

// On whose authority the packet was written.
struct AuthorityPlane {
  std::optional<std::string> vakya_id;
  std::optional<std::string> actor;
  std::optional<std::string> capability_ref;
  std::vector<DelegationStep> delegation;
  std::optional<std::string> signature;
  std::optional<std::string> policy_ref;
  uint64_t ttl_secs = 0;

  bool operator==(const AuthorityPlane&) const = default;
};

// ---- field tables -------------------------------------------------------

template <>
struct RecordSchema<ContentPlane> {
  static constexpr std::string_view name = "ContentPlane";
  static const auto& fields() {
    using R = ContentPlane;
    static const auto f = std::make_tuple(
        field("packet_type", &R::packet_type),
        field("payload", &R::payload),  // required, null is a value
        field("payload_cid", &R::payload_cid),
        field("schema_version", &R::schema_version),
        field("encoding", &R::encoding).or_default("json"),
        field("entities", &R::entities).or_default(),
        field("tags", &R::tags).or_default(),
        field("chapter_hint", &R::chapter_hint));
    return f;
  }
};

template <>
struct RecordSchema<Source> {
  static constexpr std::string_view name = "Source";
  static const auto& fields() {
    using R = Source;
    static const auto f = std::make_tuple(field("kind", &R::kind),
                                          field("principal_id", &R::principal_id));
    return f;
  }
};

template <>
struct RecordSchema<ProvenancePlane> {
  static constexpr std::string_view name = "ProvenancePlane";
  static const auto& fields() {
    using R = ProvenancePlane;
    static const auto f = std::make_tuple(
        field("source", &R::source),
        field("trust_tier", &R::trust_tier),
        field("evidence_refs", &R::evidence_refs).or_default(),
        field("confidence", &R::confidence),
        field("epistemic", &R::epistemic),
        field("supersedes", &R::supersedes),
        field("reasoning", &R::reasoning),
        field("domain_code", &R::domain_code));
    return f;
  }
};

template <>
struct RecordSchema<DelegationStep> {
  static constexpr std::string_view name = "DelegationStep";
  static const auto& fields() {
    using R = DelegationStep;
    static const auto f = std::make_tuple(
        field("from", &R::from), field("to", &R::to),
        field("reason", &R::reason), field("ts", &R::ts));
    return f;
  }
};

template <>
struct RecordSchema<AuthorityPlane> {
  static constexpr std::string_view name = "AuthorityPlane";
  static const auto& fields() {
    using R = AuthorityPlane;
    static const auto f = std::make_tuple(
        field("vakya_id", &R::vakya_id),
        field("actor", &R::actor),
        field("capability_ref", &R::capability_ref),
        field("delegation", &R::delegation).or_default(),
        field("signature", &R::signature),
        field("policy_ref", &R::policy_ref),
        field("ttl_secs", &R::ttl_secs).or_default(0));
    return f;
  }
};

}  // namespace qel
