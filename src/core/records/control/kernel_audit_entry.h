/*
 * Defines the audit entry and its nested AI call attributes as plain values, with a field table
 * for each. The entry holds the attributes as an optional, so an entry without them differs from
 * one whose attributes are all at their defaults. The hashes are stored as given: nothing here
 * computes them or links one entry to the next. The tables fix the key names and treat optional
 * members in two ways, with and without written_when_present.
 */
#pragma once
// One entry of the kernel's hash-chained audit log, with optional trace
// attributes of a generative-AI call.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/enums/audit_enums.h"
#include "core/enums/kernel_operation.h"
#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

// The three gen_ai_ strings have no fallback in the table, whereas the token counts and the score
// do.
struct GenAiAttributes {
  std::string gen_ai_system;
  std::string gen_ai_operation;
  std::string gen_ai_agent_id;
  uint64_t token_input = 0;
  uint64_t token_output = 0;
  std::optional<std::string> model;
  double threat_score = 0.0;
  // The trailing underscore is needed because namespace is a C++ keyword; the JSON key has none.
  std::optional<std::string> namespace_;

  bool operator==(const GenAiAttributes&) const = default;
};

struct KernelAuditEntry {
  std::string audit_id;
  int64_t timestamp = 0;  // ms since the epoch
  KernelOperation operation = KernelOperation::AgentRegister;
  std::string agent_pid;
  std::optional<std::string> target;
  AuditOutcome outcome = AuditOutcome::Success;
  std::optional<std::string> reason;
  std::optional<std::string> error;
  // An absent duration is distinct from a measured 0, and equality keeps them apart.
  std::optional<uint64_t> duration_us;
  std::optional<std::string> vakya_id;
  std::optional<std::string> before_hash;
  std::optional<std::string> after_hash;
  std::optional<std::string> merkle_root;
  std::optional<std::string> scitt_receipt_cid;
  std::optional<std::string> natural_language;
  std::optional<std::string> business_impact;
  std::optional<std::string> remediation_hint;
  // A vector rather than an optional, so having no causes is expressed by an empty list.
  std::vector<std::string> causal_chain;
  AuditSeverity severity = AuditSeverity::Info;
  std::optional<GenAiAttributes> gen_ai_attrs;

  bool operator==(const KernelAuditEntry&) const = default;
};

template <>
struct RecordSchema<GenAiAttributes> {
  using G = GenAiAttributes;
  static constexpr std::string_view name = "GenAiAttributes";
  static const auto& fields() {
    // Model and namespace are optional but lack written_when_present, unlike the optional members
    // at the end of the entry's table. Adding the mark would change how these keys are written.
    static const auto f = std::make_tuple(
        field("gen_ai_system", &G::gen_ai_system),
        field("gen_ai_operation", &G::gen_ai_operation),
        field("gen_ai_agent_id", &G::gen_ai_agent_id),
        field("token_input", &G::token_input).or_default(),
        field("token_output", &G::token_output).or_default(),
        field("model", &G::model),
        field("threat_score", &G::threat_score).or_default(),
        field("namespace", &G::namespace_));
    return f;
  }
};

template <>
struct RecordSchema<KernelAuditEntry> {
  using E = KernelAuditEntry;
  static constexpr std::string_view name = "KernelAuditEntry";
  static const auto& fields() {
    // Optional members from target to merkle_root are listed without written_when_present; those
    // from scitt_receipt_cid on carry it. Choose the group deliberately when adding a field, since
    // it affects the written form. The fallback for severity repeats the member initializer, Info,
    // and the two should change together.
    static const auto f = std::make_tuple(
        field("audit_id", &E::audit_id),
        field("timestamp", &E::timestamp),
        field("operation", &E::operation),
        field("agent_pid", &E::agent_pid),
        field("target", &E::target),
        field("outcome", &E::outcome),
        field("reason", &E::reason),
        field("error", &E::error),
        field("duration_us", &E::duration_us),
        field("vakya_id", &E::vakya_id),
        field("before_hash", &E::before_hash),
        field("after_hash", &E::after_hash),
        field("merkle_root", &E::merkle_root),
        field("scitt_receipt_cid", &E::scitt_receipt_cid).written_when_present(),
        field("natural_language", &E::natural_language).written_when_present(),
        field("business_impact", &E::business_impact).written_when_present(),
        field("remediation_hint", &E::remediation_hint).written_when_present(),
        field("causal_chain", &E::causal_chain).written_when_present(),
        field("severity", &E::severity).or_default(AuditSeverity::Info),
        field("gen_ai_attrs", &E::gen_ai_attrs).written_when_present());
    return f;
  }
};

// The value of a `gen_ai_attrs` key: null is no attributes, anything else a
// GenAiAttributes.
bool read_optional_gen_ai_attrs(JsonReader& r, std::optional<GenAiAttributes>& out);

}  // namespace qel
