/*
 * Pins the text that render_storage_tree makes of a StorageLayout, and the zone table behind it. A
 * layout starts with its zones filled in from defaults, and the renderer prints the cell's name
 * followed by one line per zone, taking the bracket from the zone's current settings. The tests
 * compare the whole default text, then vary the cell name and one zone, and finally check the
 * table directly.
 */
#include "engine/layout/storage_tree.h"

#include <gtest/gtest.h>

#include <set>

namespace qel {
namespace {

// Zones stand in path order, the last one uses the same branch mark as the others, and no newline
// ends the text.
constexpr const char* kLocalTree =
    "/cell:cell_local/\n"
    "├── /agents/behavior  [persist | cluster | forever]\n"
    "├── /agents/breakers  [persist | local | forever]\n"
    "├── /agents/secrets  [persist | NEVER | ttl | encrypted]\n"
    "├── /agents/thresholds  [persist | cluster | window]\n"
    "├── /audit  [append | cluster | forever]\n"
    "├── /config/policies  [persist | cluster | forever]\n"
    "├── /config/tools  [persist | cluster | forever]\n"
    "├── /config/watchdog  [persist | cluster | window]\n"
    "├── /discovery/index  [persist | cluster | forever]\n"
    "├── /discovery/knowledge  [persist | cluster | quota]\n"
    "├── /economy/escrow  [persist | quorum | forever]\n"
    "├── /economy/negotiations  [persist | cluster | ttl]\n"
    "├── /economy/reputation  [persist | cluster | forever]\n"
    "├── /kernel  [persist | cluster | forever]\n"
    "├── /pipelines  [persist | local | ttl]\n"
    "├── /routing/messages  [persist | cluster | window]\n"
    "├── /routing/sessions  [volatile | local | ttl]\n"
    "├── /snapshots  [persist | on-demand | quota]";

TEST(StorageTreeTest, LocalCellRendersTheNineteenLines) {
  EXPECT_EQ(render_storage_tree(StorageLayout("cell_local")), kLocalTree);
}

TEST(StorageTreeTest, AnotherCellChangesOnlyTheFirstLine) {
  std::string expected = kLocalTree;
  // Cuts only the header's text and keeps its newline, so the zone lines must match byte for byte.
  expected.replace(0, std::string("/cell:cell_local/").size(), "/cell:edge-7/");
  EXPECT_EQ(render_storage_tree(StorageLayout("edge-7")), expected);
}

TEST(StorageTreeTest, ZoneSettingsShowInTheBracket) {
  StorageLayout layout("c");
  layout.zones.at(ZoneKind::Kernel).encrypted = true;
  layout.zones.at(ZoneKind::Kernel).replication = Replication::Never;
  layout.zones.at(ZoneKind::Kernel).persistence = Persistence::Volatile;
  const std::string tree = render_storage_tree(layout);
  // Running the match on into the next zone's branch proves that nothing follows "encrypted" on
  // the kernel line. "forever" is the untouched default.
  EXPECT_NE(tree.find("├── /kernel  [volatile | NEVER | forever | encrypted]\n├── /pipelines"),
            std::string::npos);
}

TEST(StorageZoneTest, TableHasEveryKindOnceWithItsLimits) {
  StorageLayout layout("cell_local");
  ASSERT_EQ(layout.zones.size(), kZoneKindCount);
  std::set<std::string_view> paths;
  for (const auto& [kind, zone] : layout.zones) {
    EXPECT_EQ(zone.kind, kind);
    paths.insert(zone_path(kind));
  }
  // A set drops repeats, so two kinds sharing a path would make it smaller than the kind count.
  EXPECT_EQ(paths.size(), kZoneKindCount);

  struct Limits {
    ZoneKind kind;
    std::optional<std::uint64_t> max_entries;
    std::optional<std::uint64_t> ttl_ms;
  };
  for (const Limits& l : {
           Limits{ZoneKind::AgentThresholds, 1000, std::nullopt},
           Limits{ZoneKind::AgentSecrets, std::nullopt, std::nullopt},
           Limits{ZoneKind::EconomyNegotiations, std::nullopt, 86'400'000},
           Limits{ZoneKind::DiscoveryKnowledge, 100'000, std::nullopt},
           Limits{ZoneKind::Pipelines, std::nullopt, 3'600'000},
           Limits{ZoneKind::RoutingSessions, std::nullopt, 300'000},
           Limits{ZoneKind::RoutingMessages, 10'000, std::nullopt},
           Limits{ZoneKind::ConfigWatchdog, 5000, std::nullopt},
           Limits{ZoneKind::Snapshots, 1000, std::nullopt},
           Limits{ZoneKind::Audit, std::nullopt, std::nullopt},
       }) {
    const StorageZone zone = StorageZone::for_kind(l.kind);
    EXPECT_EQ(zone.max_entries, l.max_entries) << zone_path(l.kind);
    EXPECT_EQ(zone.ttl_ms, l.ttl_ms) << zone_path(l.kind);
  }
}

}  // namespace
}  // namespace qel
