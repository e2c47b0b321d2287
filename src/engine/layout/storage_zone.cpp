/*
 * Holds the fixed settings of each storage zone in one constant table and answers lookups by kind.
 * zone_path and StorageZone::for_kind both go through row(), which uses the enum value as the
 * index. The order of the rows therefore has to follow the order of ZoneKind.
 */
#include "engine/layout/storage_zone.h"

#include <array>

namespace qel {
namespace {

// The path stands beside the zone, not inside it, so code holding only a StorageZone gets its path
// through zone_path.
struct ZoneRow {
  std::string_view path;
  StorageZone zone;
};

using P = Persistence;
using R = Retention;
using C = Replication;
using K = ZoneKind;
// Fills the two optional values that end a row. Window and Quota rows set the first, a number; Ttl
// rows with a lifetime set the second, in milliseconds; Forever rows set neither.
constexpr std::nullopt_t none = std::nullopt;

// 24 * 60 * 60 * 1000 milliseconds, the lifetime of /economy/negotiations.
constexpr std::uint64_t kDayMs = 86'400'000;
constexpr std::uint64_t kHourMs = 3'600'000;
constexpr std::uint64_t kFiveMinutesMs = 300'000;

// Indexed by ZoneKind.
const std::array<ZoneRow, kZoneKindCount> kZones{{
    {"/audit", {K::Audit, P::Append, R::Forever, C::Cluster, false, none, none}},
    {"/agents/behavior", {K::AgentBehavior, P::Persist, R::Forever, C::Cluster, false, none, none}},
    {"/agents/breakers", {K::AgentBreakers, P::Persist, R::Forever, C::Local, false, none, none}},
    {"/agents/thresholds",
     {K::AgentThresholds, P::Persist, R::Window, C::Cluster, false, 1000, none}},
    // Marked Ttl, but no lifetime is configured for secrets.
    {"/agents/secrets", {K::AgentSecrets, P::Persist, R::Ttl, C::Never, true, none, none}},
    {"/economy/escrow", {K::EconomyEscrow, P::Persist, R::Forever, C::Quorum, false, none, none}},
    {"/economy/reputation",
     {K::EconomyReputation, P::Persist, R::Forever, C::Cluster, false, none, none}},
    {"/economy/negotiations",
     {K::EconomyNegotiations, P::Persist, R::Ttl, C::Cluster, false, none, kDayMs}},
    {"/discovery/index", {K::DiscoveryIndex, P::Persist, R::Forever, C::Cluster, false, none, none}},
    {"/discovery/knowledge",
     {K::DiscoveryKnowledge, P::Persist, R::Quota, C::Cluster, false, 100'000, none}},
    {"/pipelines", {K::Pipelines, P::Persist, R::Ttl, C::Local, false, none, kHourMs}},
    {"/routing/sessions",
     {K::RoutingSessions, P::Volatile, R::Ttl, C::Local, false, none, kFiveMinutesMs}},
    {"/routing/messages",
     {K::RoutingMessages, P::Persist, R::Window, C::Cluster, false, 10'000, none}},
    {"/config/policies", {K::ConfigPolicies, P::Persist, R::Forever, C::Cluster, false, none, none}},
    {"/config/tools", {K::ConfigTools, P::Persist, R::Forever, C::Cluster, false, none, none}},
    {"/config/watchdog", {K::ConfigWatchdog, P::Persist, R::Window, C::Cluster, false, 5000, none}},
    {"/snapshots", {K::Snapshots, P::Persist, R::Quota, C::OnDemand, false, 1000, none}},
    {"/kernel", {K::Kernel, P::Persist, R::Forever, C::Cluster, false, none, none}},
}};

// at() throws std::out_of_range for a value cast from beyond the last kind instead of reading past
// the table. A row in the wrong place would not be noticed here: the caller would get another
// kind's path and settings.
const ZoneRow& row(ZoneKind kind) { return kZones.at(static_cast<std::size_t>(kind)); }

}  // namespace

// The view points at a string literal, so it stays valid for the whole run.
std::string_view zone_path(ZoneKind kind) { return row(kind).path; }

// Returns a copy, so a caller may change its zone without touching the table.
StorageZone StorageZone::for_kind(ZoneKind kind) { return row(kind).zone; }

}  // namespace qel
