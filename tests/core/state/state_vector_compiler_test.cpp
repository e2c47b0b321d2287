/*
 * Checks how build_state_vector folds a list of memory packets into one StateVector. typed makes a
 * packet with a chosen type, time and cid number, and compile passes pointers to the packets along
 * with a fixed sn, pid, namespace and root. The tests then look at the entities, intents,
 * decisions, contradictions and observations that come back. Packet order is part of the input,
 * since a result can close only an intent opened before it, and the fixture's ManualClock supplies
 * created_at, so identifiers can be compared without real time passing.
 */
#include "core/state/state_vector_compiler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/kernel/kernel_test_access.h"
#include "core/knowledge/knowledge_test_support.h"
#include "core/records/memory/record_cid.h"

namespace qel {
namespace {

using ::testing::ElementsAre;

// The number given as cid comes back in results as test_cid(cid), which is how the tests trace an
// output to its packet. The type is set after test_packet returns, replacing whatever it chose.
MemPacket typed(PacketType type, std::vector<std::string> entities, JsonValue payload,
                int64_t ts, uint32_t cid) {
  MemPacket p = test_packet(std::move(entities), std::move(payload), {}, ts, cid);
  p.content.packet_type = type;
  return p;
}

// The pointers refer to elements of the caller's vector, so it must stay alive and unresized
// during the call; a braced list at the call site lives until the full expression ends. The first
// root byte is 7 so that a copied root can be told from a zeroed one.
StateVector compile(const std::vector<MemPacket>& packets, ManualClock& clock) {
  std::vector<const MemPacket*> pointers;
  for (const MemPacket& p : packets) pointers.push_back(&p);
  Root32 root{};
  root[0] = 7;
  return build_state_vector(3, "pid:000001", "ns:a", pointers, root, clock);
}

class StateVectorCompilerTest : public ::testing::Test {
 protected:
  ManualClock clock;
};

TEST_F(StateVectorCompilerTest, NoPacketsGiveAnEmptyIdentifiedVector) {
  const StateVector v = compile({}, clock);
  EXPECT_EQ(v.sn, 3u);
  EXPECT_EQ(v.agent_pid, "pid:000001");
  EXPECT_EQ(v.namespace_, "ns:a");
  EXPECT_TRUE(v.entities.empty() && v.intents.empty() && v.decisions.empty() &&
              v.contradictions.empty() && v.observations.empty());
  EXPECT_EQ(v.source_packet_count, 0u);
  EXPECT_EQ(v.source_token_count, 0u);
  EXPECT_EQ(v.source_rw_root[0], 7);
  EXPECT_FALSE(v.summary.has_value());
  EXPECT_EQ(v.created_at, clock.wall);
  ASSERT_TRUE(v.sv_cid.has_value());
  // The identifier is computed while sv_cid is empty, so checking it means clearing the field in a
  // copy first. Hashing v as it stands would include the identifier itself.
  StateVector unidentified = v;
  unidentified.sv_cid.reset();
  EXPECT_EQ(*v.sv_cid, compute_cid(unidentified).value());

  // One tick with the same empty input changes the identifier, which shows that created_at is part
  // of what is hashed.
  clock.wall += 1;
  const StateVector later = compile({}, clock);
  EXPECT_NE(later.created_at, v.created_at);
  EXPECT_NE(*later.sv_cid, *v.sv_cid);
}

TEST_F(StateVectorCompilerTest, InputStringsAskingSomethingOpenIntents) {
  struct Case {
    JsonValue payload;
    bool intent;
  };
  // Words match as substrings in either case: "a needle" counts because it holds "need", while
  // "PLEA SE" does not hold "please". A question inside an object opens nothing, as the payload
  // itself must be a string.
  const Case cases[] = {
      {"What now?", true},      {"PLEASE help", true},    {"We NEED it", true},
      {"a needle", true},       {"hello", false},         {{{"text", "why?"}}, false},
      {42, false},              {nullptr, false},         {"PLEA SE", false},
  };
  for (const Case& c : cases) {
    const StateVector v = compile({typed(PacketType::Input, {}, c.payload, 50, 9)}, clock);
    // An assertion that stops the test, because intents[0] is read below and would be out of range
    // on an empty vector.
    ASSERT_EQ(v.intents.size(), c.intent ? 1u : 0u) << c.payload.dump();
    if (!c.intent) continue;
    const Intent& i = v.intents[0];
    EXPECT_EQ(i.intent_id, "intent:" + test_cid(9).to_string());
    EXPECT_EQ(i.description, c.payload.get<std::string>());
    EXPECT_TRUE(i.open);
    EXPECT_EQ(i.created_at, 50);
    EXPECT_THAT(i.evidence_cids, ElementsAre(test_cid(9)));
  }
}

TEST_F(StateVectorCompilerTest, ResultsCloseTheFirstOpenIntentEach) {
  // The result at time 1 comes before any intent and is dropped, not saved for later. The action
  // at 4 closes "one?", the result at 5 closes "two?", and the action at 6 finds nothing open and
  // changes nothing.
  const StateVector v = compile({typed(PacketType::ToolResult, {}, nullptr, 1, 1),
                                 typed(PacketType::Input, {}, "one?", 2, 2),
                                 typed(PacketType::Input, {}, "two?", 3, 3),
                                 typed(PacketType::Action, {}, nullptr, 4, 4),
                                 typed(PacketType::ToolResult, {}, nullptr, 5, 5),
                                 typed(PacketType::Action, {}, nullptr, 6, 6)},
                                clock);
  ASSERT_EQ(v.intents.size(), 2u);
  EXPECT_FALSE(v.intents[0].open);
  EXPECT_EQ(v.intents[0].resolved_at, 4);
  EXPECT_THAT(v.intents[0].evidence_cids, ElementsAre(test_cid(2), test_cid(4)));
  EXPECT_FALSE(v.intents[1].open);
  EXPECT_EQ(v.intents[1].resolved_at, 5);
  EXPECT_THAT(v.intents[1].evidence_cids, ElementsAre(test_cid(3), test_cid(5)));
}

TEST_F(StateVectorCompilerTest, EntitiesCountEveryMentionOfEveryPacketType) {
  std::vector<MemPacket> packets = {
      typed(PacketType::LlmRaw, {"e", "e"}, nullptr, 300, 1),
      typed(PacketType::Feedback, {"e"}, nullptr, 100, 2),
      typed(PacketType::StateChange, {"f"}, nullptr, 200, 3),
  };
  packets[0].tool_interaction.emplace().token_usage.emplace().total_tokens = 40;
  packets[2].tool_interaction.emplace().token_usage.emplace().total_tokens = 2;
  packets[1].tool_interaction.emplace();  // no usage: adds nothing
  const StateVector v = compile(packets, clock);
  const EntityState& e = v.entities.at("e");
  // Packet 1 names "e" twice and packet 2 once, giving 3, and the repeated cid stays in
  // source_cids. last_seen is the largest time, 300, although the packet with time 100 comes later
  // in the list.
  EXPECT_EQ(e.mention_count, 3u);
  EXPECT_EQ(e.last_seen, 300);
  EXPECT_THAT(e.source_cids, ElementsAre(test_cid(1), test_cid(1), test_cid(2)));
  EXPECT_EQ(v.entities.at("f").last_seen, 200);
  EXPECT_EQ(v.source_packet_count, 3u);
  EXPECT_EQ(v.source_token_count, 42u);

  // Uses the tool_interaction emplaced above; without that, the arrow would dereference an empty
  // optional. The sum must stick at the maximum: wrapping would turn 40 + max + 2 into 41.
  packets[1].tool_interaction->token_usage.emplace().total_tokens =
      std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(compile(packets, clock).source_token_count, std::numeric_limits<uint64_t>::max());
}

TEST_F(StateVectorCompilerTest, ExtractionsSetAttributesAndObserve) {
  const StateVector v = compile({typed(PacketType::Extraction, {"E1", "E2"},
                                       {{"b", 2}, {"a", "x"}}, 10, 1),
                                 typed(PacketType::Extraction, {"E1"}, "plain", 20, 2),
                                 typed(PacketType::Extraction, {}, {{"z", 1}}, 30, 3)},
                                clock);
  for (const char* id : {"E1", "E2"})
    EXPECT_EQ(v.entities.at(id).attributes, (JsonMap{{"a", "x"}, {"b", 2}})) << id;
  // Packet 1 gives one observation for each of its two entities and packet 2 gives one for E1.
  // Packet 3 names no entity, so its object payload leaves no trace. The plain string adds an
  // observation but leaves E1's attributes alone.
  ASSERT_EQ(v.observations.size(), 3u);
  // Keys come out sorted, a before b, though the payload lists b first.
  EXPECT_EQ(v.observations[0].summary, "a: \"x\", b: 2");
  EXPECT_EQ(v.observations[1].entity_id, "E2");
  EXPECT_EQ(v.observations[1].summary, "a: \"x\", b: 2");
  EXPECT_EQ(v.observations[2].summary, "\"plain\"");
  EXPECT_EQ(v.observations[2].updated_at, 20);
  EXPECT_THAT(v.observations[2].source_cids, ElementsAre(test_cid(2)));
}

TEST_F(StateVectorCompilerTest, DecisionsDescribeActionThenDecisionThenPayload) {
  struct Case {
    JsonValue payload;
    std::string description;
  };
  // An "action" key wins even when its value is not a string: 5 gives an empty description, not
  // the payload text. With neither key the whole payload is dumped, so a bare string keeps its
  // quotes.
  const Case cases[] = {
      {{{"action", "ship"}, {"decision", "wait"}}, "ship"},
      {{{"action", 5}}, ""},
      {{{"decision", "go"}}, "go"},
      {{{"other", 1.5}, {"b", {1, 2}}}, "{\"b\":[1,2],\"other\":1.5}"},
      {"bare", "\"bare\""},
  };
  for (const Case& c : cases) {
    MemPacket p = typed(PacketType::Decision, {}, c.payload, 7, 4);
    p.provenance.reasoning = "because";
    p.provenance.confidence = 0.25f;
    const StateVector v = compile({p}, clock);
    ASSERT_EQ(v.decisions.size(), 1u);
    EXPECT_EQ(v.decisions[0].description, c.description) << c.payload.dump();
    EXPECT_EQ(v.decisions[0].reasoning, "because");
    // 0.25 is exact in binary, so plain equality is enough.
    EXPECT_EQ(v.decisions[0].confidence, 0.25f);
    EXPECT_EQ(v.decisions[0].decided_at, 7);
    EXPECT_EQ(v.decisions[0].source_cid, test_cid(4));
  }
}

TEST_F(StateVectorCompilerTest, ContradictionsKeepClaimsAsJsonText) {
  struct Case {
    std::vector<std::string> entities;
    JsonValue payload;
    ContradictionRecord expected;
  };
  // The first entity is taken, so "sea" is ignored, and no entity gives an empty name. Missing
  // claims become empty text, and a resolution that is not a string, such as 3, becomes nullopt.
  const Case cases[] = {
      {{"sky", "sea"}, {{"old", "blue"}, {"new", "grey"}, {"resolution", "new"}},
       {"sky", "\"blue\"", "\"grey\"", "new", 8, test_cid(1), test_cid(5)}},
      {{}, {{"resolution", 3}}, {"", "", "", std::nullopt, 8, test_cid(1), test_cid(5)}},
      {{"x"}, {{"old", {{"k", nullptr}}}, {"new", 1}},
       {"x", "{\"k\":null}", "1", std::nullopt, 8, test_cid(1), test_cid(5)}},
  };
  for (const Case& c : cases) {
    MemPacket p = typed(PacketType::Contradiction, c.entities, c.payload, 8, 5);
    // Gives the test_cid(1) in the expected records; test_cid(5) is the packet's own.
    p.provenance.supersedes = test_cid(1);
    const StateVector v = compile({p}, clock);
    ASSERT_EQ(v.contradictions.size(), 1u);
    EXPECT_EQ(v.contradictions[0], c.expected) << c.payload.dump();
  }
  // Four letters plus two quotes: the claim is JSON text, not the bare string.
  EXPECT_EQ(cases[0].expected.old_claim.size(), 6u);
}

}  // namespace
}  // namespace qel
