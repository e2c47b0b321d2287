/*
 * Plain data for an agent's card, with field tables through which the JSON codec writes and reads
 * it. The card's table nests the others: its did and each service are encoded through their own
 * record tables. A member without a row in its table would still be compared by operator== but
 * lost in JSON.
 */
#pragma once
// The card an agent publishes to describe itself, and its service entries.
// Written as compact JSON in declaration order; the optional texts only
// when present.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/records/services/did_verification_method.h"
#include "core/schema/json_codec.h"
#include "core/schema/record_schema.h"

namespace qel {

struct DidService {
  std::string id;
  std::string service_type;
  std::string service_endpoint;

  bool operator==(const DidService&) const = default;
};

struct AgentCard {
  DidVerificationMethod did;  // the card's own copy, not linked to the table
  std::string name;
  std::optional<std::string> description;
  std::string version;
  // An empty list is still written, as []; on reading, the key may be left out.
  std::vector<std::string> capabilities;
  std::vector<DidService> services;
  // The underscore avoids the C++ keyword; the JSON key is plain "operator".
  std::optional<std::string> operator_;
  std::optional<std::string> privacy_policy_url;
  int64_t updated_at = 0;  // ms since the epoch
  std::optional<std::string> signature;

  bool operator==(const AgentCard&) const = default;
};

// All three texts are required on reading: an empty string passes, a missing key fails.
template <>
struct RecordSchema<DidService> {
  static constexpr std::string_view name = "DidService";
  static const auto& fields() {
    using R = DidService;
    static const auto f =
        std::make_tuple(field("id", &R::id),
                        field("service_type", &R::service_type),
                        field("service_endpoint", &R::service_endpoint));
    return f;
  }
};

// With no optional text set, six of the ten keys are written. The positional array form still
// needs all ten values, with null for an absent text: stopping after updated_at fails with invalid
// length 9, since signature has no default.
template <>
struct RecordSchema<AgentCard> {
  static constexpr std::string_view name = "AgentCard";
  static const auto& fields() {
    using R = AgentCard;
    static const auto f = std::make_tuple(
        field("did", &R::did),
        field("name", &R::name),
        field("description", &R::description).written_when_present(),
        field("version", &R::version),
        field("capabilities", &R::capabilities).or_default(),
        field("services", &R::services).or_default(),
        field("operator", &R::operator_).written_when_present().shown_as("operator"),
        field("privacy_policy_url", &R::privacy_policy_url).written_when_present(),
        field("updated_at", &R::updated_at),
        field("signature", &R::signature).written_when_present());
    return f;
  }
};

}  // namespace qel
