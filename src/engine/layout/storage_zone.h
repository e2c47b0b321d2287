#pragma once
// One storage zone of a cell: a path for one kind of state, with how it is
// persisted, retained and replicated. Descriptive only: nothing stores data
// by zone or applies these settings.
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/layout/zone_settings.h"

namespace qel {

enum class ZoneKind : std::uint8_t {
  Audit,
  AgentBehavior,
  AgentBreakers,
  AgentThresholds,
  AgentSecrets,
  EconomyEscrow,
  EconomyReputation,
  EconomyNegotiations,
  DiscoveryIndex,
  DiscoveryKnowledge,
  Pipelines,
  RoutingSessions,
  RoutingMessages,
  ConfigPolicies,
  ConfigTools,
  ConfigWatchdog,
  Snapshots,
  Kernel,
};

inline constexpr std::size_t kZoneKindCount = 18;

// The zone's fixed path ("/audit", "/agents/behavior", ...).
std::string_view zone_path(ZoneKind kind);

struct StorageZone {
  // The fixed zone of each kind.
  static StorageZone for_kind(ZoneKind kind);

  ZoneKind kind;
  Persistence persistence;
  Retention retention;
  Replication replication;
  bool encrypted = false;
  std::optional<std::uint64_t> max_entries;  // window size or entry quota
  std::optional<std::uint64_t> ttl_ms;       // lifetime of Ttl zones

  bool operator==(const StorageZone&) const = default;
};

}  // namespace qel
