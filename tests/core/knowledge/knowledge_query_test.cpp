#include "core/knowledge/knowledge_query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/knowledge/knowledge_graph.h"
#include "core/text/unicode_text.h"
#include "knowledge_test_support.h"

namespace qel {
namespace {

using ::testing::ElementsAre;

void add(KnowledgeGraph& g, const std::string& id, std::vector<std::string> tags = {},
         JsonMap attributes = {}, int64_t first = 0, int64_t last = 0, uint64_t epoch = 0,
         std::optional<Cid> cid = std::nullopt) {
  g.add_entity(id, std::nullopt, attributes, tags, first, epoch, cid);
  if (last != first) g.add_entity(id, std::nullopt, {}, {}, last, epoch, std::nullopt);
}

std::vector<std::string> ids(const std::vector<QueryHit>& hits) {
  std::vector<std::string> out;
  for (const QueryHit& h : hits) out.push_back(h.id);
  return out;
}

double channel_score(const QueryHit& hit, RetrievalChannel channel) {
  return hit.channel_scores.at(channel);
}

TEST(RetrievalChannelTest, Names) {
  EXPECT_EQ(name(RetrievalChannel::Temporal), "temporal");
  EXPECT_EQ(name(RetrievalChannel::Graph), "graph");
  EXPECT_EQ(name(RetrievalChannel::Keyword), "keyword");
  EXPECT_EQ(name(RetrievalChannel::Semantic), "semantic");
}

TEST(KnowledgeQueryTest, NoInputOrNoRoomGivesNothing) {
  KnowledgeGraph g;
  add(g, "a", {"a"});
  EXPECT_TRUE(g.query({}).empty());
  KnowledgeQuery q;
  q.entities = {"a"};
  q.keywords = {"a"};
  q.limit = 0;
  EXPECT_TRUE(g.query(q).empty());
  q.limit = std::numeric_limits<uint64_t>::max();  // never used as a size
  EXPECT_THAT(ids(g.query(q)), ElementsAre("a"));
}

TEST(KnowledgeQueryTest, GraphChannelScoresEntitiesEdgesAndEntitySources) {
  struct Case {
    const char* name;
    bool c_is_entity;
    double a_to_b_weight;
    std::vector<std::string> order;
    std::vector<double> scores;
  };
  const Case cases[] = {
      {"c is an entity", true, 1.0, {"a", "b", "c"}, {1.0, 0.5, 0.5}},
      {"c is no entity", false, 1.0, {"a", "b"}, {1.0, 0.5}},
      {"heavy edge", false, 3.0, {"b", "a"}, {1.5, 1.0}},
  };
  for (const Case& c : cases) {
    KnowledgeGraph g;
    add(g, "a");
    if (c.c_is_entity) add(g, "c");
    g.add_edge("a", "b", "r", c.a_to_b_weight, 0, 0, {});
    g.add_edge("c", "a", "r", 9.0, 0, 0, {});  // the incoming weight is not used
    KnowledgeQuery q;
    q.entities = {"a"};
    const std::vector<QueryHit> hits = g.query(q);
    EXPECT_EQ(ids(hits), c.order) << c.name;
    for (std::size_t i = 0; i < hits.size() && i < c.scores.size(); ++i) {
      EXPECT_DOUBLE_EQ(channel_score(hits[i], RetrievalChannel::Graph), c.scores[i]) << c.name;
      EXPECT_DOUBLE_EQ(hits[i].score, 1.0 / (61.0 + static_cast<double>(i))) << c.name;
      EXPECT_THAT(hits[i].channels, ElementsAre(RetrievalChannel::Graph)) << c.name;
    }
  }
}

TEST(KnowledgeQueryTest, GraphChannelGathersEvidenceOnceEach) {
  KnowledgeGraph g;
  add(g, "a", {}, {}, 0, 0, 3, test_cid(1));
  g.add_edge("a", "b", "r", 1.0, 0, 5, test_cid(2));
  g.add_edge("a", "b", "s", 1.0, 0, 3, test_cid(1));
  KnowledgeQuery q;
  q.entities = {"a", "a"};  // processed twice: scores add, evidence once
  const std::vector<QueryHit> hits = g.query(q);
  ASSERT_THAT(ids(hits), ElementsAre("a", "b"));
  EXPECT_DOUBLE_EQ(channel_score(hits[0], RetrievalChannel::Graph), 2.0);
  EXPECT_DOUBLE_EQ(channel_score(hits[1], RetrievalChannel::Graph), 2.0);
  EXPECT_THAT(hits[1].packet_cids, ElementsAre(test_cid(2), test_cid(1)));
  EXPECT_THAT(hits[1].epochs, ElementsAre(5u, 3u));
}

// A row gathers its evidence once each however much there is: here 60
// packets and 60 epochs on one edge's target, past where the row keeps an
// index of what it holds.
TEST(KnowledgeQueryTest, GraphChannelGathersMuchEvidence) {
  KnowledgeGraph g;
  add(g, "a");
  for (uint32_t i = 1; i <= 60; ++i) {
    for (int twice = 0; twice < 2; ++twice)
      g.add_edge("a", "b", i % 2 == 1 ? "odd" : "even", 1.0, 0, i, test_cid(i));
  }
  KnowledgeQuery q;
  q.entities = {"a"};
  const std::vector<QueryHit> hits = g.query(q);
  ASSERT_THAT(ids(hits), ElementsAre("a", "b"));
  // The edges' evidence in turn: the odd edge's first, made first.
  std::vector<Cid> cids;
  std::vector<uint64_t> epochs;
  for (uint32_t first : {1u, 2u}) {
    for (uint32_t i = first; i <= 60; i += 2) {
      cids.push_back(test_cid(i));
      epochs.push_back(i);
    }
  }
  EXPECT_EQ(hits[1].packet_cids, cids);
  EXPECT_EQ(hits[1].epochs, epochs);
}

TEST(KnowledgeQueryTest, KeywordChannelMatchesTagsIdsAndTextAttributes) {
  KnowledgeGraph g;
  add(g, "tagged", {"alpha"}, {}, 0, 0, 1, test_cid(1));
  add(g, "project-ALPHA", {}, {}, 0, 0, 2, test_cid(2));
  add(g, "upper-tag", {"Alpha"});
  add(g, "described", {}, {{"a", 5}, {"note", "Near ALPHA Centauri"}}, 0, 0, 3, test_cid(3));
  add(g, "numbers", {}, {{"alpha", 1}});  // keys and non-text values never match
  KnowledgeQuery q;
  q.keywords = {"Alpha"};
  const std::vector<QueryHit> hits = g.query(q);
  ASSERT_THAT(ids(hits), ElementsAre("tagged", "project-ALPHA", "described"));
  EXPECT_DOUBLE_EQ(channel_score(hits[0], RetrievalChannel::Keyword), 1.0);
  EXPECT_DOUBLE_EQ(channel_score(hits[1], RetrievalChannel::Keyword), 0.8);
  EXPECT_DOUBLE_EQ(channel_score(hits[2], RetrievalChannel::Keyword), 0.6);
  EXPECT_THAT(hits[1].packet_cids, ElementsAre(test_cid(2)));
  EXPECT_THAT(hits[2].epochs, ElementsAre(3u));
  EXPECT_TRUE(hits[2].packet_cids.empty());  // attribute matches bring no packets

  // A blank keyword matches nothing, though the empty one is in every id and
  // text attribute, and a space in those that hold one; nor does it find a
  // blank tag. Beside another keyword it adds nothing to that one's hits.
  add(g, "two words", {" ", "\u200B"}, {{"note", "a b"}});
  for (const char* blank : {"", " ", "\u200B", "\u00A0\u2060 "}) {
    q.keywords = {blank};
    EXPECT_TRUE(g.query(q).empty()) << blank;
    q.keywords = {blank, "alpha"};
    EXPECT_EQ(ids(g.query(q)), ids(hits)) << blank;
  }
  q.keywords = {"O W"};  // inner white space is matched as any text is
  EXPECT_THAT(ids(g.query(q)), ElementsAre("two words"));

  // Scores add over the three matches and over keywords.
  KnowledgeGraph all;
  add(all, "kw", {"kw"}, {{"x", "KW"}});
  q.keywords = {"KW", "kw"};
  EXPECT_DOUBLE_EQ(channel_score(all.query(q).at(0), RetrievalChannel::Keyword), 4.8);
}

TEST(KnowledgeQueryTest, KeywordsAreLowerCasedByUnicodeRules) {
  KnowledgeGraph g;
  add(g, "\u03C3\u03B1\u03C2-team");  // σας
  add(g, "stra\u00DFe");
  KnowledgeQuery q;
  q.keywords = {"\u03A3\u0391\u03A3"};  // ΣΑΣ
  EXPECT_THAT(ids(g.query(q)), ElementsAre("\u03C3\u03B1\u03C2-team"));
  q.keywords = {"STRA\u00DF"};
  EXPECT_THAT(ids(g.query(q)), ElementsAre("stra\u00DFe"));
  // Ids are lowered too: an ASCII one as it is stored, any other by Unicode
  // rules, each found at its own place among the others.
  add(g, "Alpha-TEAM-Lead-0001");
  add(g, "\u03A3\u0391\u03A3-Crew");  // ΣΑΣ-Crew
  add(g, "x");
  q.keywords = {"team-lead"};
  EXPECT_THAT(ids(g.query(q)), ElementsAre("Alpha-TEAM-Lead-0001"));
  q.keywords = {"\u03C3\u03B1\u03C2-crew"};  // σας-crew
  EXPECT_THAT(ids(g.query(q)), ElementsAre("\u03A3\u0391\u03A3-Crew"));
  q.keywords = {"X"};
  EXPECT_THAT(ids(g.query(q)), ElementsAre("x"));
}

// Final sigma and sigma are one letter wherever a keyword is matched: in
// ids and text attributes cut inside a word, and in tags, whichever sigma
// each holds. The tag with the key's own spelling comes first, then those
// holding a final sigma, in order of first use.
TEST(KnowledgeQueryTest, KeywordsTakeFinalSigmaAndSigmaAsOneLetter) {
  KnowledgeGraph g;
  add(g, "\u0391\u03A3\u0398\u0395\u039D\u0397\u03A3");                      // ΑΣΘΕΝΗΣ
  add(g, "note", {}, {{"text", "\u0394\u0399\u0391\u0393\u039D\u03A9\u03A3\u0397"}});
  add(g, "final", {"\u03B1\u03C2"});                                         // tag ας
  add(g, "medial", {"\u03B1\u03C3"});                                        // tag ασ
  add(g, "both", {"\u03C3\u03C2", "\u03C2\u03C3"});                          // σς, ςσ
  KnowledgeQuery q;
  q.keywords = {"\u0391\u03A3"};  // ΑΣ, cut inside ΑΣΘΕΝΗΣ
  EXPECT_THAT(ids(g.query(q)),
              ElementsAre("medial", "final", "\u0391\u03A3\u0398\u0395\u039D\u0397\u03A3"));
  q.keywords = {"\u03B3\u03BD\u03C9\u03C2"};  // γνως, cut inside ΔΙΑΓΝΩΣΗ
  EXPECT_THAT(ids(g.query(q)), ElementsAre("note"));
  q.keywords = {"\u03A3\u03A3"};  // ΣΣ: both tags of one entity, each scored
  const std::vector<QueryHit> hits = g.query(q);
  ASSERT_THAT(ids(hits), ElementsAre("both"));
  EXPECT_DOUBLE_EQ(channel_score(hits[0], RetrievalChannel::Keyword), 2.0);

  // A dropped add gives back the final-sigma tags it made, and takes them
  // off the lists of forms it did not make.
  {
    const std::vector<std::string> tags = {"\u03BF\u03C2", "\u03C2\u03C2"};  // ος, ςς
    const auto dropped = g.prepare_entity("later", std::nullopt, {}, tags, 0, 0, std::nullopt);
  }
  q.keywords = {"\u03BF\u03C3"};  // οσ
  EXPECT_TRUE(g.query(q).empty());
  q.keywords = {"\u03A3\u03A3"};
  EXPECT_THAT(ids(g.query(q)), ElementsAre("both"));
  add(g, "later", {"\u03C2\u03C2"});
  EXPECT_THAT(ids(g.query(q)), ElementsAre("both", "later"));
}

TEST(KnowledgeQueryTest, ReplacedAttributesNoLongerMatch) {
  KnowledgeGraph g;
  const MemPacket p1 = test_packet({"a"}, {{"s", "old text"}}, {}, 1, 1);
  const MemPacket p2 = test_packet({"a"}, {{"s", "new text"}, {"t", 1}}, {}, 2, 2);
  const MemPacket p3 = test_packet({"a"}, {{"u", "third"}}, {}, 3, 3);
  const MemPacket* packets[] = {&p1, &p2, &p3};
  g.ingest_packets(packets, 0);
  KnowledgeQuery q;
  for (const auto& [keyword, found] :
       std::vector<std::pair<std::string, bool>>{{"old", false}, {"new", true}, {"third", true}}) {
    q.keywords = {keyword};
    EXPECT_EQ(g.query(q).size(), found ? 1u : 0u) << keyword;
  }
}

TEST(KnowledgeQueryTest, IdMatchesNeverRunIntoTheNextId) {
  KnowledgeGraph g;
  for (const char* id : {"xab", "", "cd", "", "AB", "c", "abc", "b"}) add(g, id);
  KnowledgeQuery q;
  for (const auto& [keyword, found] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"bc", {"abc"}},
           {"abc", {"abc"}},
           {"b", {"xab", "AB", "abc", "b"}},
           {"dab", {}},
           {"bcd", {}}}) {
    q.keywords = {keyword};
    EXPECT_EQ(ids(g.query(q)), found) << keyword;
  }
}

// The keyword channel as plainly written from the entities' public copies:
// for each keyword, tags, then every entity in creation order.
std::vector<ChannelHit> reference_keyword_channel(const KnowledgeGraph& g,
                                                  const std::vector<std::string>& keywords) {
  std::vector<ChannelHit> rows;
  const auto row = [&](const std::string& id) -> ChannelHit& {
    for (ChannelHit& r : rows)
      if (r.id == id) return r;
    ChannelHit& created = rows.emplace_back();
    created.id = id;
    created.channel = RetrievalChannel::Keyword;
    return created;
  };
  const auto gather = [](ChannelHit& r, const KnowledgeEntity& e, bool with_cids) {
    for (const uint64_t epoch : e.epochs)
      if (std::find(r.epochs.begin(), r.epochs.end(), epoch) == r.epochs.end())
        r.epochs.push_back(epoch);
    if (!with_cids) return;
    for (const Cid& cid : e.source_cids)
      if (std::find(r.packet_cids.begin(), r.packet_cids.end(), cid) == r.packet_cids.end())
        r.packet_cids.push_back(cid);
  };
  for (const std::string& keyword : keywords) {
    if (is_blank(keyword)) continue;
    const std::string kw = comparison_key(keyword);
    for (const std::string& id : g.tagged(kw)) {
      ChannelHit& r = row(id);
      r.score += 1.0;
      gather(r, *g.entity(id), true);
    }
    for (const std::string& id : g.entity_ids()) {
      const KnowledgeEntity e = *g.entity(id);
      const bool id_match = comparison_key(id).find(kw) != std::string::npos;
      bool text_match = false;
      for (const auto& [key, value] : e.attributes)
        if (value.is_string() &&
            comparison_key(value.get_ref<const std::string&>()).find(kw) != std::string::npos)
          text_match = true;
      if (id_match) {
        ChannelHit& r = row(id);
        r.score += 0.8;
        gather(r, e, true);
      }
      if (text_match) {
        ChannelHit& r = row(id);
        r.score += 0.6;
        gather(r, e, false);
      }
    }
  }
  sort_by_score(rows);
  return rows;
}

// Random texts over few letters, so that ids, keywords and attribute texts
// overlap often, matches touch the ends of ids, and some letters lower-case
// to others.
struct RandomTexts {
  std::mt19937 random;

  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random() % n); }
  std::string text(std::size_t longest) {
    static const std::vector<std::string> letters = {"a", "b", "A", "ß", "Σ", "σ", "-"};
    std::string out;
    for (std::size_t n = pick(longest + 1); n > 0; --n) out += letters[pick(letters.size())];
    return out;
  }
};

// A graph of 60 random adds and ingests at times 0 to 59, with text and
// number attributes, tags, epochs and packets drawn from small pools so
// that many scores tie.
KnowledgeGraph random_graph(RandomTexts& r) {
  KnowledgeGraph g;
  for (int add_count = 0; add_count < 60; ++add_count) {
    JsonMap attributes;
    for (const char* key : {"k1", "k2", "k3"}) {
      const std::size_t kind = r.pick(4);
      if (kind == 1) attributes[key] = r.text(4);
      if (kind == 2) attributes[key] = static_cast<int64_t>(r.pick(9));
    }
    std::vector<std::string> tags;
    for (std::size_t n = r.pick(3); n > 0; --n) tags.push_back(r.text(2));
    const auto epoch = static_cast<uint64_t>(r.pick(5));
    const auto cid = static_cast<uint32_t>(r.pick(6));
    if (r.pick(3) == 0) {
      JsonValue payload = JsonValue::object();
      for (const auto& [key, value] : attributes) payload[key] = value;
      const MemPacket packet = test_packet({r.text(5), r.text(5), r.text(5)}, std::move(payload),
                                           tags, static_cast<int64_t>(add_count), cid);
      const MemPacket* one[] = {&packet};
      g.ingest_packets(one, epoch);
    } else {
      g.add_entity(r.text(5), std::nullopt, attributes, tags, add_count, epoch,
                   r.pick(2) == 0 ? std::optional<Cid>(test_cid(cid)) : std::nullopt);
    }
  }
  return g;
}

TEST(KnowledgeQueryTest, KeywordChannelAgreesWithAPlainScan) {
  RandomTexts r{std::mt19937(20261212)};
  const auto pick = [&](std::size_t n) { return r.pick(n); };
  const auto text = [&](std::size_t longest) { return r.text(longest); };
  for (int round = 0; round < 40; ++round) {
    const KnowledgeGraph g = random_graph(r);
    for (int query = 0; query < 10; ++query) {
      KnowledgeQuery q;
      for (std::size_t n = 1 + pick(2); n > 0; --n) q.keywords.push_back(text(3));
      q.limit = pick(2) == 0 ? 1000 : 1 + pick(5);
      const std::vector<QueryHit> expected = fuse_reciprocal_rank(
          {reference_keyword_channel(g, q.keywords)}, q.limit, q.rrf_k);
      const std::vector<QueryHit> got = g.query(q);
      ASSERT_EQ(got.size(), expected.size()) << "round " << round << " query " << query;
      for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("round " + std::to_string(round) + " query " + std::to_string(query) +
                     " hit " + std::to_string(i));
        EXPECT_EQ(got[i].id, expected[i].id);
        EXPECT_EQ(got[i].score, expected[i].score);
        EXPECT_EQ(got[i].channel_scores, expected[i].channel_scores);
        EXPECT_EQ(got[i].epochs, expected[i].epochs);
        EXPECT_EQ(got[i].packet_cids, expected[i].packet_cids);
      }
    }
  }
}

// The temporal channel as plainly written: every entity whose span
// overlaps the range, in creation order, then sorted.
std::vector<ChannelHit> reference_temporal_channel(const KnowledgeGraph& g, int64_t from,
                                                   int64_t to) {
  std::vector<ChannelHit> rows;
  if (to < from) return rows;
  const double span =
      static_cast<double>(static_cast<uint64_t>(to) - static_cast<uint64_t>(from)) + 1.0;
  for (const std::string& id : g.entity_ids()) {
    const KnowledgeEntity e = *g.entity(id);
    if (e.last_seen < from || e.first_seen > to) continue;
    ChannelHit& r = rows.emplace_back();
    r.id = id;
    r.channel = RetrievalChannel::Temporal;
    const double since =
        static_cast<double>(static_cast<uint64_t>(e.last_seen) - static_cast<uint64_t>(from));
    r.score = std::min(1.0, since / span);
    r.epochs = e.epochs;
    for (const Cid& cid : e.source_cids)
      if (std::find(r.packet_cids.begin(), r.packet_cids.end(), cid) == r.packet_cids.end())
        r.packet_cids.push_back(cid);
  }
  sort_by_score(rows);
  return rows;
}

bool same_score(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Every cut of every mix of the temporal and keyword channels, under fusion
// constants for which the fused score falls with the rank, stays flat, or
// rises and falls: the query keeps exactly the hits, order and evidence of
// fusing the channels' whole lists.
TEST(KnowledgeQueryTest, EveryCutOfTheEntityChannelsAgreesWithTheWholeLists) {
  RandomTexts r{std::mt19937(20261213)};
  const double nan = std::nan("");
  const std::vector<double> constants = {60.0, 0.0, -1.0, -1.5, -3.0, -30.5, 1e300,
                                         nan, INFINITY, -INFINITY};
  for (int round = 0; round < 12; ++round) {
    const KnowledgeGraph g = random_graph(r);
    const std::vector<std::string> keywords = {r.text(2), r.text(1)};
    const std::pair<int64_t, int64_t> range = {static_cast<int64_t>(r.pick(40)),
                                               static_cast<int64_t>(20 + r.pick(60))};
    for (const int channels : {1, 2, 3}) {  // bits: temporal, keyword
      for (const double rrf_k : constants) {
        for (const uint64_t limit : {uint64_t{1}, uint64_t{2}, uint64_t{7}, uint64_t{1000}}) {
          KnowledgeQuery q;
          std::vector<std::vector<ChannelHit>> lists;
          if ((channels & 1) != 0) {
            q.time_range = range;
            lists.push_back(reference_temporal_channel(g, range.first, range.second));
          }
          if ((channels & 2) != 0) {
            q.keywords = keywords;
            lists.push_back(reference_keyword_channel(g, keywords));
          }
          q.limit = limit;
          q.rrf_k = rrf_k;
          const std::vector<QueryHit> expected = fuse_reciprocal_rank(lists, limit, rrf_k);
          const std::vector<QueryHit> got = g.query(q);
          SCOPED_TRACE("round " + std::to_string(round) + " channels " +
                       std::to_string(channels) + " k " + std::to_string(rrf_k) + " limit " +
                       std::to_string(limit));
          ASSERT_EQ(ids(got), ids(expected));
          for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_TRUE(same_score(got[i].score, expected[i].score)) << i;
            EXPECT_EQ(got[i].channels, expected[i].channels) << i;
            EXPECT_EQ(got[i].channel_scores, expected[i].channel_scores) << i;
            EXPECT_EQ(got[i].epochs, expected[i].epochs) << i;
            EXPECT_EQ(got[i].packet_cids, expected[i].packet_cids) << i;
          }
        }
      }
    }
  }
}

// Many rows tie: the cut keeps the first touched, tags before ids, and ids
// in creation order, however many rows there are.
TEST(KnowledgeQueryTest, BroadKeywordCutsKeepTheFirstTouchedOfEqualScores) {
  for (const int count : {10, 100, 5000}) {
    KnowledgeGraph g;
    for (int i = 0; i < count; ++i) add(g, "item-" + std::to_string(i));
    add(g, "late-item", {"item"});  // tag and id: 1.8
    add(g, "tag-only", {"item"});     // 1.0, touched before every id match
    KnowledgeQuery q;
    q.keywords = {"ITEM"};
    q.limit = 4;
    EXPECT_THAT(ids(g.query(q)), ElementsAre("late-item", "tag-only", "item-0", "item-1"))
        << count;
    q.limit = static_cast<uint64_t>(count) + 2;
    const std::vector<QueryHit> all = g.query(q);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(count) + 2) << count;
    EXPECT_EQ(all.back().id, "item-" + std::to_string(count - 1)) << count;
  }
}

TEST(KnowledgeQueryTest, TemporalChannelScoresLastSeenWithinTheRange) {
  struct Case {
    const char* name;
    int64_t first, last;
    std::optional<double> score;
  };
  const Case cases[] = {
      {"spans the start", 500, 1500, 0.5},
      {"seen after the range", 1200, 3000, 1.0},
      {"last seen at the end", 1999, 1999, 0.999},
      {"first seen after", 2500, 2600, std::nullopt},
      {"last seen before", 100, 999, std::nullopt},
  };
  for (const Case& c : cases) {
    KnowledgeGraph g;
    add(g, "e", {}, {}, c.first, c.last);
    KnowledgeQuery q;
    q.time_range = {{1000, 1999}};
    const std::vector<QueryHit> hits = g.query(q);
    ASSERT_EQ(hits.size(), c.score ? 1u : 0u) << c.name;
    if (c.score) {
      EXPECT_DOUBLE_EQ(channel_score(hits[0], RetrievalChannel::Temporal), *c.score) << c.name;
    }
  }
}

TEST(KnowledgeQueryTest, TemporalRangesAtTheEndsOfTime) {
  KnowledgeGraph g;
  add(g, "e", {}, {}, 0, 0);
  KnowledgeQuery q;
  q.time_range = {{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}};
  std::vector<QueryHit> hits = g.query(q);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_DOUBLE_EQ(channel_score(hits[0], RetrievalChannel::Temporal), 0.5);
  q.time_range = {{10, 5}};  // reversed: selects nothing
  EXPECT_TRUE(g.query(q).empty());
}

TEST(KnowledgeQueryTest, NaNScoresRankAfterEveryNumber) {
  KnowledgeGraph g;
  add(g, "a");
  g.add_edge("a", "n1", "r", std::nan(""), 0, 0, {});
  g.add_edge("a", "low", "r", 0.2, 0, 0, {});
  g.add_edge("a", "n2", "r", std::nan(""), 0, 0, {});
  g.add_edge("a", "high", "r", 1.8, 0, 0, {});
  KnowledgeQuery q;
  q.entities = {"a"};
  EXPECT_THAT(ids(g.query(q)), ElementsAre("a", "high", "low", "n1", "n2"));
}

TEST(RankFusionTest, SumsReciprocalRanksAndMergesEvidenceInFirstAppearance) {
  const auto row = [](const std::string& id, RetrievalChannel ch, double score,
                      std::vector<Cid> cids, std::vector<uint64_t> epochs) {
    return ChannelHit{id, std::move(epochs), std::move(cids), score, ch};
  };
  const std::vector<std::vector<ChannelHit>> lists = {
      {row("x", RetrievalChannel::Graph, 2.0, {test_cid(1), test_cid(2)}, {7}),
       row("y", RetrievalChannel::Graph, 1.0, {}, {})},
      {row("y", RetrievalChannel::Keyword, 3.0, {}, {}),
       row("z", RetrievalChannel::Keyword, 2.0, {}, {}),
       row("x", RetrievalChannel::Keyword, 0.6, {test_cid(3), test_cid(1)}, {8, 7})},
  };
  const std::vector<QueryHit> hits = fuse_reciprocal_rank(lists, 10, 60.0);
  ASSERT_THAT(ids(hits), ElementsAre("y", "x", "z"));
  EXPECT_DOUBLE_EQ(hits[0].score, 1.0 / 62 + 1.0 / 61);
  EXPECT_DOUBLE_EQ(hits[1].score, 1.0 / 61 + 1.0 / 63);
  EXPECT_THAT(hits[1].channels, ElementsAre(RetrievalChannel::Graph, RetrievalChannel::Keyword));
  EXPECT_DOUBLE_EQ(channel_score(hits[1], RetrievalChannel::Keyword), 0.6);
  EXPECT_THAT(hits[1].packet_cids, ElementsAre(test_cid(1), test_cid(2), test_cid(3)));
  EXPECT_THAT(hits[1].epochs, ElementsAre(7u, 8u));
  EXPECT_THAT(ids(fuse_reciprocal_rank(lists, 1, 60.0)), ElementsAre("y"));
}

// Lists built by hand may repeat an id within one list, or a value within
// one row's evidence: the repeats add their scores and are gathered once.
TEST(RankFusionTest, RepeatsWithinAListOrARowAreGatheredOnce) {
  std::vector<uint64_t> many_epochs;
  for (uint64_t e = 1; e <= 20; ++e) many_epochs.push_back(e);
  many_epochs.push_back(5);
  many_epochs.push_back(3);
  const std::vector<std::vector<ChannelHit>> lists = {
      {ChannelHit{"x", many_epochs, {test_cid(1), test_cid(2), test_cid(1)}, 1.0,
                  RetrievalChannel::Graph},
       ChannelHit{"x", {21, 1}, {test_cid(3)}, 2.0, RetrievalChannel::Graph}},
      {ChannelHit{"x", {22, 2}, {test_cid(2), test_cid(4)}, 0.5, RetrievalChannel::Keyword}},
  };
  const std::vector<QueryHit> hits = fuse_reciprocal_rank(lists, 10, 60.0);
  ASSERT_THAT(ids(hits), ElementsAre("x"));
  EXPECT_DOUBLE_EQ(hits[0].score, 1.0 / 61 + 1.0 / 62 + 1.0 / 61);
  EXPECT_THAT(hits[0].channels, ElementsAre(RetrievalChannel::Graph, RetrievalChannel::Keyword));
  EXPECT_DOUBLE_EQ(channel_score(hits[0], RetrievalChannel::Graph), 2.0);  // the last row's
  EXPECT_DOUBLE_EQ(channel_score(hits[0], RetrievalChannel::Keyword), 0.5);
  EXPECT_THROW(channel_score(hits[0], RetrievalChannel::Temporal), std::out_of_range);
  EXPECT_THAT(hits[0].packet_cids,
              ElementsAre(test_cid(1), test_cid(2), test_cid(3), test_cid(4)));
  std::vector<uint64_t> epochs(many_epochs.begin(), many_epochs.begin() + 20);
  epochs.push_back(21);
  epochs.push_back(22);
  EXPECT_EQ(hits[0].epochs, epochs);
}

TEST(RankFusionTest, EmptyListsStillCount) {
  KnowledgeGraph g;
  add(g, "e", {}, {}, 5, 5);
  KnowledgeQuery q;
  q.time_range = {{100, 200}};  // runs, selects nothing
  q.keywords = {"e"};
  const std::vector<QueryHit> hits = g.query(q);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_DOUBLE_EQ(hits[0].score, 1.0 / 61);
  EXPECT_THAT(hits[0].channels, ElementsAre(RetrievalChannel::Keyword));
}

TEST(SortByScoreTest, StableWithNaNLast) {
  struct Row {
    int tag;
    double score;
  };
  const double nan = std::nan("");
  std::vector<Row> rows = {{0, nan}, {1, 1.0}, {2, 2.0}, {3, nan}, {4, 1.0}, {5, -INFINITY}};
  sort_by_score(rows);
  std::vector<int> order;
  for (const Row& r : rows) order.push_back(r.tag);
  EXPECT_THAT(order, ElementsAre(2, 1, 4, 5, 0, 3));
}

}  // namespace
}  // namespace qel
