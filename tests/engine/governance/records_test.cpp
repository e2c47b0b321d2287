/*
 * Checks how AapiEngine keeps its action and interaction records and its compliance settings. A
 * ManualClock handed to the engine makes timestamps exact, so a record's stamp also shows how many
 * clock reads came before it. Records are read back through the list calls, where an agent id
 * narrows the result and nullopt returns everything in insertion order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/kernel/manual_clock.h"
#include "engine/governance/aapi_engine.h"

namespace qel {
namespace {

using Texts = std::vector<std::string>;

TEST(Records, ActionsAreStampedKeptInOrderAndFilteredByAgent) {
  auto clock = std::make_shared<ManualClock>();
  // Each wall reading moves the clock on by 10 ms, so three records, one reading apiece, get
  // stamps ending in 000, 010 and 020.
  clock->wall_step = 10;
  AapiEngine engine(clock);
  const ActionRecord first = engine.record_action("i", "a1", "t", "pid:1", "ok", {"e1", "e2"},
                                                  0.5, {"gdpr"});
  engine.record_action("i", "a2", "t", "pid:2", "ok", {}, std::nullopt, {});
  engine.record_action("i", "a3", "t", "pid:1", "failed", {}, std::nullopt, {});
  EXPECT_EQ(first.timestamp, 1700000000000);
  EXPECT_EQ(first.evidence, (Texts{"e1", "e2"}));
  EXPECT_EQ(engine.action_count(), 3u);

  const std::vector<ActionRecord> mine = engine.list_actions("pid:1");
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].action, "a1");
  EXPECT_EQ(mine[1].action, "a3");
  EXPECT_EQ(mine[1].timestamp, 1700000000020);
  EXPECT_EQ(mine[0].record_id, first.record_id);
  EXPECT_EQ(engine.list_actions(std::nullopt).size(), 3u);
  // The filter compares whole ids: "pid:" is a prefix of both agents used here and still matches
  // nothing.
  EXPECT_TRUE(engine.list_actions("pid:").empty());
}

TEST(Records, InteractionsAreStampedKeptInOrderAndFilteredByAgent) {
  auto clock = std::make_shared<ManualClock>();
  AapiEngine engine(clock);
  const InteractionRecord r =
      engine.log_interaction("pid:1", "tool", "search", "query", "ok", 12, std::nullopt, 0.25);
  engine.log_interaction("pid:2", "llm", "gpt", "chat", "ok", 7, 100, std::nullopt);
  EXPECT_EQ(r.timestamp, 1700000000000);
  // Index 1 is the pid:2 entry, since the unfiltered list keeps logging order.
  EXPECT_NE(r.id, engine.list_interactions(std::nullopt)[1].id);
  const std::vector<InteractionRecord> two = engine.list_interactions("pid:2");
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].tokens, 100u);
  EXPECT_EQ(engine.interaction_count(), 2u);
}

TEST(Records, ComplianceIsReplacedWhole) {
  AapiEngine engine;
  EXPECT_FALSE(engine.compliance().has_value());
  engine.set_compliance({{"hipaa"}, "phi", 30, true});
  // Leaves the classification out on purpose: a merge with the earlier settings would keep "phi"
  // and fail below.
  engine.set_compliance({{"gdpr"}, std::nullopt, 365, false});
  ASSERT_TRUE(engine.compliance().has_value());
  EXPECT_EQ(engine.compliance()->regulations, (Texts{"gdpr"}));
  EXPECT_FALSE(engine.compliance()->data_classification.has_value());
  EXPECT_EQ(engine.compliance()->retention_days, 365u);
  EXPECT_FALSE(engine.compliance()->requires_human_review);
}

}  // namespace
}  // namespace qel
