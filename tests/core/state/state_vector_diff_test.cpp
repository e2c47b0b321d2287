/*
 * Checks how diff_state_vectors turns two StateVectors into an InterferenceEdge holding the delta,
 * the evidence cids, a confidence and an identifier. The tests fill the fixture's earlier and
 * later vectors by hand, so no packets are compiled, and argument order decides what counts as
 * new. Entities, intents and observations are matched by id, whereas decisions and contradictions
 * are compared by count alone.
 */
#include "core/state/state_vector_diff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/kernel/kernel_test_access.h"
#include "core/knowledge/knowledge_test_support.h"
#include "core/records/memory/record_cid.h"

namespace qel {
namespace {

using ::testing::ElementsAre;

// The two numbers are fixed at 0 and 1, so entities made here differ only in id, attributes and
// sources.
EntityState entity(const std::string& id, JsonMap attributes = {},
                   std::vector<Cid> sources = {}) {
  return EntityState{id, std::move(attributes), 0, 1, std::move(sources)};
}

Intent intent(const std::string& id, bool open) { return Intent{id, "d", open, 0, {}, {}}; }

class StateVectorDiffTest : public ::testing::Test {
 protected:
  ManualClock clock;
  StateVector earlier, later;

  // Only later gets a pid, so the pid on an edge shows which vector it was taken from.
  void SetUp() override {
    earlier.sn = 1;
    later.sn = 2;
    later.agent_pid = "pid:000002";
  }
};

TEST_F(StateVectorDiffTest, AVectorAgainstItselfShowsNoChange) {
  earlier.entities["a"] = entity("a", {{"k", 1}});
  earlier.intents = {intent("i", true)};
  earlier.decisions.resize(2);
  earlier.observations.push_back({"a", "s", 0, {}});
  const InterferenceEdge edge = diff_state_vectors(earlier, earlier, clock);
  EXPECT_EQ(edge.delta, StateDelta{});
  EXPECT_TRUE(edge.cause_evidence_cids.empty());
  EXPECT_EQ(edge.confidence, 1.0);
  EXPECT_EQ(edge.from_sn, edge.to_sn);
  EXPECT_EQ(edge.created_at, clock.wall);
  ASSERT_TRUE(edge.ie_cid.has_value());
  InterferenceEdge unidentified = edge;
  // As with sv_cid, the identifier covers the edge with its own field empty.
  unidentified.ie_cid.reset();
  EXPECT_EQ(*edge.ie_cid, compute_cid(unidentified).value());
}

TEST_F(StateVectorDiffTest, EntitiesAddedChangedAndRemoved) {
  earlier.entities["same"] = entity("same", {{"k", 1}});
  earlier.entities["int"] = entity("int", {{"n", 1}, {"gone", true}});
  earlier.entities["old"] = entity("old");
  // Differs from the earlier "same" in its numbers and sources but not its attributes, so it is
  // not a change, and test_cid(9) stays out of the evidence.
  later.entities["same"] = EntityState{"same", {{"k", 1}}, 99, 7, {test_cid(9)}};
  // 1 and 1.0 count as different values, so "n" is listed beside the added "new", while "gone"
  // goes in the list of removed keys.
  later.entities["int"] = entity("int", {{"n", 1.0}, {"new", "v"}});
  later.entities["b"] = entity("b", {}, {test_cid(2), test_cid(3)});
  later.entities["a"] = entity("a", {}, {test_cid(1)});
  const InterferenceEdge edge = diff_state_vectors(earlier, later, clock);
  ASSERT_EQ(edge.delta.entities_added.size(), 2u);
  // "a" comes before "b" although it was inserted second, and the evidence follows the same order:
  // 1, then 2 and 3.
  EXPECT_EQ(edge.delta.entities_added[0], later.entities["a"]);
  EXPECT_EQ(edge.delta.entities_added[1].entity_id, "b");
  EXPECT_THAT(edge.delta.entities_changed,
              ElementsAre(EntityChange{"int", {"n", "new"}, {"gone"}}));
  EXPECT_THAT(edge.delta.entities_removed, ElementsAre("old"));
  EXPECT_THAT(edge.cause_evidence_cids, ElementsAre(test_cid(1), test_cid(2), test_cid(3)));
  EXPECT_EQ(edge.confidence, 0.9);
  EXPECT_EQ(edge.agent_pid, "pid:000002");
  EXPECT_EQ(edge.from_sn, 1u);
  EXPECT_EQ(edge.to_sn, 2u);
}

TEST_F(StateVectorDiffTest, IntentsOpenedAndClosed) {
  earlier.intents = {intent("closing", true), intent("vanishing", true),
                     intent("was_closed", false)};
  // "closing" appears twice, closed and then open, yet is reported closed once and never opened.
  // "vanishing" is absent, which does not count as closing. "fresh" is a new id, so it is reported
  // as opened even though it is already closed.
  later.intents = {intent("closing", false), intent("was_closed", false), intent("fresh", false),
                   intent("closing", true)};
  const InterferenceEdge edge = diff_state_vectors(earlier, later, clock);
  ASSERT_EQ(edge.delta.intents_opened.size(), 1u);
  EXPECT_EQ(edge.delta.intents_opened[0].intent_id, "fresh");
  EXPECT_FALSE(edge.delta.intents_opened[0].open);
  EXPECT_THAT(edge.delta.intents_closed, ElementsAre("closing"));
}

TEST_F(StateVectorDiffTest, DecisionsAndContradictionsBeyondTheEarlierCount) {
  earlier.decisions.resize(1);
  // The earlier count is 1, so index 0 is skipped without comparing contents and the other two are
  // new. "third" has no source cid and adds no evidence.
  later.decisions = {DecisionRecord{"first", {}, {}, 0, test_cid(1)},
                     DecisionRecord{"second", {}, {}, 0, test_cid(2)},
                     DecisionRecord{"third", {}, {}, 0, std::nullopt}};
  later.contradictions.resize(1);
  InterferenceEdge edge = diff_state_vectors(earlier, later, clock);
  ASSERT_EQ(edge.delta.decisions_made.size(), 2u);
  EXPECT_EQ(edge.delta.decisions_made[0].description, "second");
  EXPECT_EQ(edge.delta.contradictions_detected.size(), 1u);
  EXPECT_THAT(edge.cause_evidence_cids, ElementsAre(test_cid(2)));

  // With the vectors swapped the later count is smaller, 1 against 3, and the result must be empty
  // lists rather than a read past the end.
  edge = diff_state_vectors(later, earlier, clock);  // fewer afterwards
  EXPECT_TRUE(edge.delta.decisions_made.empty());
  EXPECT_TRUE(edge.delta.contradictions_detected.empty());
}

TEST_F(StateVectorDiffTest, NewObservationsAloneKeepFullConfidence) {
  earlier.entities["a"] = entity("a");
  later.entities["a"] = entity("a");
  earlier.observations = {{"a", "before", 0, {}}};
  // "a" already had an observation, so its new summary is not reported. "b" had none, so both of
  // its entries are, in order.
  later.observations = {{"a", "changed", 0, {}}, {"b", "new", 0, {}}, {"b", "again", 0, {}}};
  const InterferenceEdge edge = diff_state_vectors(earlier, later, clock);
  ASSERT_EQ(edge.delta.observations_updated.size(), 2u);
  EXPECT_EQ(edge.delta.observations_updated[1].summary, "again");
  EXPECT_EQ(edge.confidence, 1.0);

  clock.wall += 1;
  EXPECT_NE(diff_state_vectors(earlier, later, clock).ie_cid, edge.ie_cid);
}

}  // namespace
}  // namespace qel
