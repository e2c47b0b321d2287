/*
 * Checks the knowledge graph's rules on small inputs whose results can be worked out by hand.
 * Tests fill a fresh graph either directly, with single entity and edge adds, or from packets,
 * where one ingest call creates the entities and the edges between them. They then read it back by
 * id, by tag and from both ends of an edge, since one add has to show up in all of these views.
 * Most lists are compared in order, because the order of first arrival is part of what the graph
 * promises here.
 */
#include "core/knowledge/knowledge_graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "knowledge_test_support.h"

namespace qel {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;


// Lets a test give only what it varies. The type comes last here but second in the graph's own
// call, so arguments can't be copied from one to the other.
void add(KnowledgeGraph& g, const std::string& id, int64_t time = 0, uint64_t epoch = 0,
         std::optional<Cid> cid = std::nullopt, std::vector<std::string> tags = {},
         JsonMap attributes = {}, std::optional<std::string> type = std::nullopt) {
  g.add_entity(id, std::move(type), attributes, tags, time, epoch, std::move(cid));
}

// first_seen is the time of the creating add, not the earliest time given: 100 then 50 leaves it
// at 100. last_seen is the largest, so it stays at 100 as well.
TEST(KnowledgeEntityTest, CreatingAddFixesTypeAndFirstSeen) {
  struct Case {
    const char* name;
    int64_t first_time, second_time;
    int64_t first_seen, last_seen;
  };
  const Case cases[] = {
      {"later add earlier", 100, 50, 100, 100},
      {"later add later", 50, 100, 50, 100},
      {"negative times", -5, -9, -5, -5},
  };
  for (const Case& c : cases) {
    KnowledgeGraph g;
    add(g, "x", c.first_time, 0, std::nullopt, {}, {}, "person");
    add(g, "x", c.second_time, 0, std::nullopt, {}, {}, "place");
    const KnowledgeEntity e = *g.entity("x");
    EXPECT_EQ(e.entity_type, "person") << c.name;
    EXPECT_EQ(e.mention_count, 2u) << c.name;
    EXPECT_EQ(e.first_seen, c.first_seen) << c.name;
    EXPECT_EQ(e.last_seen, c.last_seen) << c.name;
  }
}

TEST(KnowledgeEntityTest, TagsAreKeptOnceInFirstAddOrder) {
  KnowledgeGraph g;
  add(g, "x", 0, 0, std::nullopt, {"t", "t", "u"});
  add(g, "x", 0, 0, std::nullopt, {"v", "t"});
  add(g, "y", 0, 0, std::nullopt, {"t"});
  EXPECT_THAT(g.entity("x")->tags, ElementsAre("t", "u", "v"));
  EXPECT_THAT(g.tagged("t"), ElementsAre("x", "y"));
  EXPECT_THAT(g.tagged("v"), ElementsAre("x"));
  EXPECT_TRUE(g.tagged("T").empty());  // exact text

  // A long tag list takes the hashed path; the result is the same.
  std::vector<std::string> many;
  // 40 entries but only m0 to m19, each twice; with t, u and v already held the entity ends at 23
  // tags.
  for (int i = 0; i < 40; ++i) many.push_back("m" + std::to_string(i % 20));
  add(g, "x", 0, 0, std::nullopt, many);
  EXPECT_EQ(g.entity("x")->tags.size(), 23u);
  EXPECT_THAT(g.tagged("m19"), ElementsAre("x"));
}

TEST(KnowledgeEntityTest, EpochsAndSourcesDropTheirOldestBeyondTheCaps) {
  KnowledgeGraph g;
  // 501 different epochs against a cap of 500 push out epoch 1, so the list runs from 2 to 501.
  // The cids of rounds 101, 202, 303 and 404 are all number 1, and the last round, 501, keeps its
  // own.
  for (uint32_t i = 1; i <= 501; ++i) add(g, "x", 0, i, test_cid(i % 101 == 0 ? 1 : i));
  KnowledgeEntity e = *g.entity("x");
  ASSERT_EQ(e.epochs.size(), 500u);
  EXPECT_EQ(e.epochs.front(), 2u);
  EXPECT_EQ(e.epochs.back(), 501u);
  ASSERT_EQ(e.source_cids.size(), 100u);
  EXPECT_EQ(e.source_cids.back(), test_cid(501));

  add(g, "x", 0, 300, std::nullopt);  // already held: nothing moves
  EXPECT_EQ(g.entity("x")->epochs, e.epochs);

  // Sources are a log of mentions, not a set: the same cid given twice stays twice, where an epoch
  // would be kept once.
  KnowledgeGraph twice;
  add(twice, "y", 0, 0, test_cid(7));
  add(twice, "y", 0, 0, test_cid(7));
  EXPECT_THAT(twice.entity("y")->source_cids, ElementsAre(test_cid(7), test_cid(7)));
}

TEST(KnowledgeEntityTest, AttributesMergeWithLaterValuesWinning) {
  KnowledgeGraph g;
  add(g, "x", 0, 0, std::nullopt, {}, {{"a", 1}, {"b", 2}});
  // A null is stored as a value and does not remove the key; "b" also changes from a number to a
  // string.
  add(g, "x", 0, 0, std::nullopt, {}, {{"b", "three"}, {"c", nullptr}});
  add(g, "x");
  EXPECT_EQ(g.entity("x")->attributes,
            (JsonMap{{"a", 1}, {"b", "three"}, {"c", nullptr}}));
}

TEST(KnowledgeEdgeTest, MergesAverageTheWeightAndListTheEdgeOnceIncoming) {
  KnowledgeGraph g;
  g.add_edge("a", "b", "r", 1.0, 10, 0, test_cid(1));
  g.add_edge("a", "b", "r", 0.0, 5, 1, test_cid(2));
  EXPECT_DOUBLE_EQ(g.outgoing_edges("a").at(0).weight, 0.5);
  // Averages with the merged weight, not with all weights given: (0.5 + 1.0) / 2 is 0.75, while
  // the mean of 1.0, 0.0 and 1.0 would be about 0.67. Epoch 1 is already held and is not listed
  // again, and the missing cid adds no evidence.
  g.add_edge("a", "b", "r", 1.0, 20, 1, std::nullopt);
  std::vector<KnowledgeEdge> out = g.outgoing_edges("a");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_DOUBLE_EQ(out[0].weight, 0.75);
  EXPECT_EQ(out[0].first_seen, 10);
  EXPECT_EQ(out[0].last_seen, 20);
  EXPECT_THAT(out[0].epochs, ElementsAre(0u, 1u));
  EXPECT_THAT(out[0].evidence_cids, ElementsAre(test_cid(1), test_cid(2)));
  EXPECT_THAT(g.incoming_edges("b"), ElementsAre(IncomingEdge{"a", "r"}));

  // Another relation between the same two ids is an edge of its own, with its own entry on the
  // incoming side.
  g.add_edge("a", "b", "s", 2.0, 0, 0, std::nullopt);
  EXPECT_EQ(g.outgoing_edges("a").size(), 2u);
  EXPECT_THAT(g.incoming_edges("b"), ElementsAre(IncomingEdge{"a", "r"}, IncomingEdge{"a", "s"}));
  EXPECT_EQ(g.entity_count(), 0u);  // edges never create entities
}

TEST(KnowledgeEdgeTest, ManyEdgesFromOneSourceStillMergeIntoTheRightOne) {
  KnowledgeGraph g;
  for (int i = 0; i < 40; ++i) g.add_edge("hub", "t" + std::to_string(i), "r", 1.0, 0, 0, {});
  // Merges into one edge among 40, giving (1.0 + 0.0) / 2 = 0.5. The next add has the same target
  // but a new relation, so it makes the 41st edge and keeps its 4.0.
  g.add_edge("hub", "t13", "r", 0.0, 0, 0, {});
  g.add_edge("hub", "t13", "other", 4.0, 0, 0, {});
  const std::vector<KnowledgeEdge> out = g.outgoing_edges("hub");
  ASSERT_EQ(out.size(), 41u);
  for (const KnowledgeEdge& e : out) {
    const double expected = e.relation == "other" ? 4.0 : (e.to == "t13" ? 0.5 : 1.0);
    EXPECT_EQ(e.weight, expected) << e.to << " " << e.relation;
  }
}

TEST(KnowledgeEdgeTest, WeightsAreStoredAsGivenAndEpochsCapped) {
  KnowledgeGraph g;
  // Added once each, so no averaging touches these values. NaN never equals itself, hence the
  // isnan check below.
  g.add_edge("a", "b", "nan", std::nan(""), 0, 0, {});
  g.add_edge("a", "b", "inf", INFINITY, 0, 0, {});
  // 600 epochs leave the newest 500, which are 101 to 600.
  for (uint64_t e = 1; e <= 600; ++e) g.add_edge("a", "c", "r", 1.0, 0, e, {});
  const std::vector<KnowledgeEdge> out = g.outgoing_edges("a");
  EXPECT_TRUE(std::isnan(out[0].weight));
  EXPECT_EQ(out[1].weight, INFINITY);
  ASSERT_EQ(out[2].epochs.size(), 500u);
  EXPECT_EQ(out[2].epochs.front(), 101u);
}

TEST(KnowledgeIngestTest, NamesBecomeEntitiesJoinedEarlierToLater) {
  KnowledgeGraph g;
  const MemPacket p = test_packet({"a", "b", "c"}, {{"k", 1}}, {"t"}, 1000, 9);
  const MemPacket* packets[] = {&p};
  g.ingest_packets(packets, 4);
  for (const char* id : {"a", "b", "c"}) {
    const KnowledgeEntity e = *g.entity(id);
    EXPECT_THAT(e.tags, ElementsAre("t"));
    EXPECT_EQ(e.attributes, (JsonMap{{"k", 1}}));
    EXPECT_EQ(e.first_seen, 1000);
    EXPECT_THAT(e.epochs, ElementsAre(4u));
    EXPECT_THAT(e.source_cids, ElementsAre(test_cid(9)));
    EXPECT_FALSE(e.entity_type.has_value());
  }
  // Checks what all edges of this packet share and returns the targets in edge order.
  const auto targets = [&](const char* from) {
    std::vector<std::string> to;
    for (const KnowledgeEdge& e : g.outgoing_edges(from)) {
      EXPECT_EQ(e.relation, "co_occurs");
      EXPECT_EQ(e.weight, 1.0);
      EXPECT_THAT(e.evidence_cids, ElementsAre(test_cid(9)));
      to.push_back(e.to);
    }
    return to;
  };
  // A name links only to those after it in the packet, so three names give three edges: a to b, a
  // to c and b to c.
  EXPECT_THAT(targets("a"), ElementsAre("b", "c"));
  EXPECT_THAT(targets("b"), ElementsAre("c"));
  EXPECT_TRUE(targets("c").empty());
  EXPECT_THAT(g.neighbors("b"), UnorderedElementsAre("a", "c"));

  // Again: counts and evidence grow, weights stay at 1.0.
  g.ingest_packets(packets, 4);
  EXPECT_EQ(g.entity("a")->mention_count, 2u);
  EXPECT_THAT(g.entity("a")->source_cids, ElementsAre(test_cid(9), test_cid(9)));
  // (1.0 + 1.0) / 2 is still 1.0, so repeated ingests alone never move a weight.
  EXPECT_EQ(g.outgoing_edges("a")[0].weight, 1.0);
  EXPECT_EQ(g.outgoing_edges("a")[0].evidence_cids.size(), 2u);
}

// Only an object payload gives attributes, and nested members are kept whole; strings and arrays
// still create the entity, with none. Blank includes names made of invisible characters such as
// the zero-width space, not just empty text.
TEST(KnowledgeIngestTest, PayloadsAndNameListsOfEveryShape) {
  struct Case {
    const char* name;
    std::vector<std::string> entities;
    JsonValue payload;
    std::size_t entity_count;
    JsonMap attributes_of_first;
  };
  const Case cases[] = {
      {"no entities", {}, {{"k", 1}}, 0, {}},
      {"string payload", {"a"}, "text", 1, {}},
      {"array payload", {"a"}, JsonValue::array({1, 2}), 1, {}},
      {"empty object", {"a"}, JsonValue::object(), 1, {}},
      {"nested members", {"a"}, {{"n", {{"x", JsonValue::array({1})}}}}, 1,
       {{"n", {{"x", JsonValue::array({1})}}}}},
      {"blank names alone", {"", " ", "\u200B", "\u2060\u00A0"}, {{"k", 1}}, 0, {}},
      {"blank names among others", {"", "a", "\uFEFF"}, {{"k", 1}}, 1, {{"k", 1}}},
  };
  for (const Case& c : cases) {
    KnowledgeGraph g;
    const MemPacket p = test_packet(c.entities, c.payload, {"t"});
    const MemPacket* packets[] = {&p};
    g.ingest_packets(packets, 0);
    EXPECT_EQ(g.entity_count(), c.entity_count) << c.name;
    EXPECT_EQ(g.tagged("t").size(), c.entity_count) << c.name;
    // Cases that expect no entity have no "a" to dereference.
    if (c.entity_count > 0) {
      EXPECT_EQ(g.entity("a")->attributes, c.attributes_of_first) << c.name;
    }
  }
}

// A blank name would be one entity shared by every packet that holds one,
// linking their other names; it names none, at ingest as in entity adds.
TEST(KnowledgeIngestTest, BlankNamesMakeNoEntityAndLinkNothing) {
  KnowledgeGraph g;
  // Both packets hold an empty name. Were it kept, "a" and "b" would each have it as a neighbor
  // and be joined through it.
  const MemPacket p1 = test_packet({"", "a", " "}, nullptr, {}, 1, 1);
  const MemPacket p2 = test_packet({"\u200B", "b", ""}, nullptr, {}, 2, 2);
  const MemPacket* packets[] = {&p1, &p2};
  g.ingest_packets(packets, 0);
  EXPECT_THAT(g.entity_ids(), ElementsAre("a", "b"));
  EXPECT_TRUE(g.neighbors("a").empty());
  EXPECT_TRUE(g.neighbors("b").empty());
  for (const char* blank : {"", " ", "\u200B"}) EXPECT_FALSE(g.entity(blank).has_value());

  // The batch path, prepared first and then committed, drops blanks as well; "c" lands after the
  // entities already there.
  g.commit(g.prepare_entity_adds(std::vector<std::string>{"\u2060", "c", ""}, "t", {}, 3, 0));
  EXPECT_THAT(g.entity_ids(), ElementsAre("a", "b", "c"));
}

// Pairs are formed by position, not by name, so the two places holding "a" give one edge from "a"
// to itself. It is both outgoing and incoming, yet the neighbor is listed once.
TEST(KnowledgeIngestTest, RepeatedNameCountsTwiceAndLinksToItself) {
  KnowledgeGraph g;
  const MemPacket p = test_packet({"a", "a"}, nullptr);
  const MemPacket* packets[] = {&p};
  g.ingest_packets(packets, 0);
  EXPECT_EQ(g.entity("a")->mention_count, 2u);
  ASSERT_EQ(g.outgoing_edges("a").size(), 1u);
  EXPECT_EQ(g.outgoing_edges("a")[0].to, "a");
  EXPECT_THAT(g.neighbors("a"), ElementsAre("a"));
}

// Linking every pair grows with the square of the names, so it stops at 128 while all 300 still
// become entities. n0 links to n1 through n127, which is 127 edges; n127 is the last one linked,
// so it has 127 incoming and none outgoing.
TEST(KnowledgeIngestTest, OnlyTheFirst128NamesAreLinked) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("n" + std::to_string(i));
  KnowledgeGraph g;
  const MemPacket p = test_packet(names, nullptr);
  const MemPacket* packets[] = {&p};
  g.ingest_packets(packets, 0);
  EXPECT_EQ(g.entity_count(), 300u);
  EXPECT_EQ(g.outgoing_edges("n0").size(), 127u);
  EXPECT_EQ(g.incoming_edges("n127").size(), 127u);
  EXPECT_TRUE(g.outgoing_edges("n127").empty());
  EXPECT_TRUE(g.neighbors("n128").empty());
}

TEST(KnowledgeIngestTest, SharedPayloadsMergePerEntity) {
  KnowledgeGraph g;
  // "a" and "b" start from the same payload, then must part: "a" takes s = "y" and k = 3, "b"
  // takes k = 2, s = "z" and u. A later value for one showing up in the other would mean they
  // still share attributes.
  const MemPacket p1 = test_packet({"a", "b"}, {{"k", 1}, {"s", "x"}}, {}, 1, 1);
  const MemPacket p2 = test_packet({"a"}, {{"s", "y"}}, {}, 2, 2);
  const MemPacket p3 = test_packet({"b"}, {{"k", 2}, {"s", "z"}, {"u", true}}, {}, 3, 3);
  const MemPacket p4 = test_packet({"a"}, {{"k", 3}}, {}, 4, 4);
  const MemPacket* packets[] = {&p1, &p2, &p3, &p4};
  g.ingest_packets(packets, 0);
  EXPECT_EQ(g.entity("a")->attributes, (JsonMap{{"k", 3}, {"s", "y"}}));
  EXPECT_EQ(g.entity("b")->attributes, (JsonMap{{"k", 2}, {"s", "z"}, {"u", true}}));
}

TEST(KnowledgeGraphTest, UnknownIdsGiveEmptyResults) {
  KnowledgeGraph g;
  EXPECT_TRUE(g.entity_ids().empty());
  EXPECT_TRUE(g.neighbors("x").empty());
  EXPECT_FALSE(g.entity("x").has_value());
  g.add_edge("a", "b", "r", 1.0, 0, 0, {});
  EXPECT_TRUE(g.neighbors("x").empty());
  // Added out of alphabetical order, so a sorted id list would fail here.
  add(g, "z");
  add(g, "y");
  EXPECT_THAT(g.entity_ids(), ElementsAre("z", "y"));
}

}  // namespace
}  // namespace qel
