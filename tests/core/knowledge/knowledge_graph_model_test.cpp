// Random sequences of adds checked against a plain model built from maps
// and lists, with the list limits applied the simple way.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/knowledge/knowledge_graph.h"
#include "knowledge_test_support.h"

namespace qel {
namespace {

// Holds no source: the edge's `from` is the key of `outgoing` it is filed under. Target and
// relation together tell two edges of one source apart.
struct ModelEdge {
  std::string to, relation;
  double weight;
  int64_t first_seen, last_seen;
  std::vector<Cid> evidence;
  std::vector<uint64_t> epochs;
};

// Kept plain, with linear searches and erases, so that it can be checked by reading. `incoming`
// and `carriers` repeat what `outgoing` and the entities' tags say, in the order things first
// happened, so both must be written in the same step as their counterparts. Lookups by `[]` add an
// empty list for an unknown key, which is why the comparison needs the model mutable.
struct Model {
  std::map<std::string, KnowledgeEntity> entities;
  std::map<std::string, std::vector<ModelEdge>> outgoing;
  std::map<std::string, std::vector<IncomingEdge>> incoming;
  std::vector<std::string> creation_order;
  std::map<std::string, std::vector<std::string>> carriers;  // tag -> ids, in order of taking it

  template <class T>
  static void keep_newest(std::vector<T>& list, std::size_t cap) {
    while (list.size() > cap) list.erase(list.begin());
  }
  // An epoch already held keeps its place instead of moving to the back, so the list drops by
  // arrival, not by last use. One that was dropped counts as new when it returns: after 1 to 501,
  // epoch 1 is gone, and adding it again appends it and drops 2.
  static void add_epoch(std::vector<uint64_t>& epochs, uint64_t epoch) {
    if (std::count(epochs.begin(), epochs.end(), epoch) == 0) epochs.push_back(epoch);
    keep_newest(epochs, 500);
  }

  void add_entity(const std::string& id, const std::optional<std::string>& type,
                  const JsonMap& attributes, const std::vector<std::string>& tags, int64_t time,
                  uint64_t epoch, const std::optional<Cid>& cid) {
    auto [it, fresh] = entities.try_emplace(id);
    KnowledgeEntity& e = it->second;
    // Type and first_seen are set only when the id is new; a later add with another type or an
    // earlier time changes neither.
    if (fresh) {
      creation_order.push_back(id);
      e.id = id;
      e.entity_type = type;
      e.first_seen = e.last_seen = time;
    }
    ++e.mention_count;
    e.last_seen = std::max(e.last_seen, time);
    for (const auto& [k, v] : attributes) e.attributes[k] = v;
    // A tag is stored before the next one is looked at, so the check also catches repeats within
    // one call: {t, t} gives one tag and lists the id once in `carriers`.
    for (const std::string& t : tags) {
      if (std::count(e.tags.begin(), e.tags.end(), t) != 0) continue;
      e.tags.push_back(t);
      carriers[t].push_back(id);
    }
    add_epoch(e.epochs, epoch);
    // Unlike epochs, sources are not checked for repeats: the same cid twice takes two of the 100
    // places.
    if (cid) {
      e.source_cids.push_back(*cid);
      keep_newest(e.source_cids, 100);
    }
  }

  void add_edge(const std::string& from, const std::string& to, const std::string& relation,
                double weight, int64_t time, uint64_t epoch, const std::optional<Cid>& cid) {
    std::vector<ModelEdge>& list = outgoing[from];
    for (ModelEdge& e : list) {
      if (e.to != to || e.relation != relation) continue;
      // Halfway between old and new, so recent adds weigh more: 1.0, then 0.0, then 1.0 gives 0.5,
      // then 0.75. Weights are compared exactly, so the rounding of this formula matters too.
      e.weight = (e.weight + weight) * 0.5;
      e.last_seen = std::max(e.last_seen, time);
      add_epoch(e.epochs, epoch);
      if (cid) {
        e.evidence.push_back(*cid);
        keep_newest(e.evidence, 100);
      }
      // A merge must not reach the lines below, or the pair would be listed twice in `incoming`.
      return;
    }
    list.push_back({to, relation, weight, time, time, {}, {epoch}});
    if (cid) list.back().evidence.push_back(*cid);
    incoming[to].push_back({from, relation});
  }

  // Outgoing targets in creation order, then incoming sources, each once.
  std::vector<std::string> neighbors(const std::string& id) {
    std::vector<std::string> out;
    const auto once = [&](const std::string& n) {
      if (std::count(out.begin(), out.end(), n) == 0) out.push_back(n);
    };
    // An edge from an id to itself appears on both sides; the id is still given once, as its own
    // neighbor.
    for (const ModelEdge& e : outgoing[id]) once(e.to);
    for (const IncomingEdge& e : incoming[id]) once(e.from);
    return out;
  }
};

// Everything the graph hands out, against the model: every entity, every
// tag's carriers in the order they took it, every id's edges and neighbors.
void expect_graph_matches_model(const KnowledgeGraph& graph, Model& model,
                                const std::vector<std::string>& names,
                                const std::vector<std::string>& tag_pool, bool caps_reached) {
  // The loop below visits only the model's ids, so an extra entity in the graph would show up only
  // here and in the id list.
  ASSERT_EQ(graph.entity_count(), model.entities.size());
  EXPECT_EQ(graph.entity_ids(), model.creation_order);
  for (const auto& [id, expected] : model.entities) {
    const std::optional<KnowledgeEntity> got = graph.entity(id);
    ASSERT_TRUE(got.has_value()) << id;
    EXPECT_EQ(got->entity_type, expected.entity_type) << id;
    EXPECT_EQ(got->tags, expected.tags) << id;
    EXPECT_EQ(got->attributes, expected.attributes) << id;
    EXPECT_EQ(got->first_seen, expected.first_seen) << id;
    EXPECT_EQ(got->last_seen, expected.last_seen) << id;
    EXPECT_EQ(got->mention_count, expected.mention_count) << id;
    EXPECT_EQ(got->epochs, expected.epochs) << id;
    EXPECT_EQ(got->source_cids, expected.source_cids) << id;
    // Guards against a run too short to test the caps: two lists that never filled would agree
    // without any dropping.
    if (caps_reached) {
      EXPECT_EQ(got->epochs.size(), 500u) << id;
      EXPECT_EQ(got->source_cids.size(), 100u) << id;
    }
  }
  for (const std::string& tag : tag_pool) EXPECT_EQ(graph.tagged(tag), model.carriers[tag]) << tag;
  for (const std::string& id : names) {
    const std::vector<KnowledgeEdge> out = graph.outgoing_edges(id);
    const std::vector<ModelEdge>& expected = model.outgoing[id];
    ASSERT_EQ(out.size(), expected.size()) << id;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].from, id);
      EXPECT_EQ(out[i].to, expected[i].to);
      EXPECT_EQ(out[i].relation, expected[i].relation);
      EXPECT_EQ(out[i].weight, expected[i].weight);
      EXPECT_EQ(out[i].first_seen, expected[i].first_seen);
      EXPECT_EQ(out[i].last_seen, expected[i].last_seen);
      EXPECT_EQ(out[i].evidence_cids, expected[i].evidence);
      EXPECT_EQ(out[i].epochs, expected[i].epochs);
    }
    EXPECT_EQ(graph.incoming_edges(id), model.incoming[id]) << id;
    EXPECT_EQ(graph.neighbors(id), model.neighbors(id)) << id;
    // Every incoming pair is one outgoing edge and the other way round.
    std::size_t into = 0;
    // Counted over all sources from the model's outgoing side, so the graph's incoming list is
    // also checked against the other direction.
    for (const auto& [from, list] : model.outgoing)
      for (const ModelEdge& e : list) into += e.to == id ? 1 : 0;
    EXPECT_EQ(graph.incoming_edges(id).size(), into) << id;
  }
}

TEST(KnowledgeGraphModelTest, RandomAddsMatchTheModel) {
  // A fixed seed, and below it a plain remainder in place of a library distribution, whose results
  // may differ between standard libraries: a failing sequence comes back the same everywhere.
  std::mt19937_64 rng(20240613);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  const std::vector<std::string> names = {"a", "b", "C", "d", "", "e\u00E9"};
  const std::vector<std::string> tag_pool = {"t1", "t2", "T1", "x"};
  const std::vector<std::string> relations = {"r", "s"};

  KnowledgeGraph graph;
  Model model;
  for (int step = 0; step < 20000; ++step) {
    const int64_t time = pick(2000) - 1000;
    // 1500 possible epochs against a cap of 500, and 400 cids against 100, make the lists overflow
    // and still meet repeats. About half of the 20,000 steps add entities, some 1,700 per name,
    // enough to fill both lists.
    const auto epoch = static_cast<uint64_t>(pick(1500));
    std::optional<Cid> cid;
    if (pick(3) != 0) cid = test_cid(static_cast<uint32_t>(pick(400)));
    if (pick(2) == 0) {
      const std::string& id = names[pick(static_cast<int>(names.size()))];
      std::optional<std::string> type;
      if (pick(2) == 0) type = "type" + std::to_string(pick(3));
      std::vector<std::string> tags;
      for (int i = pick(3); i > 0; --i) tags.push_back(tag_pool[pick(4)]);
      JsonMap attributes;
      for (int i = pick(3); i > 0; --i) attributes["k" + std::to_string(pick(4))] = pick(5);
      graph.add_entity(id, type, attributes, tags, time, epoch, cid);
      model.add_entity(id, type, attributes, tags, time, epoch, cid);
    } else {
      const std::string& from = names[pick(static_cast<int>(names.size()))];
      const std::string& to = names[pick(static_cast<int>(names.size()))];
      const std::string& relation = relations[pick(2)];
      const double weight = pick(5) * 0.25;
      graph.add_edge(from, to, relation, weight, time, epoch, cid);
      model.add_edge(from, to, relation, weight, time, epoch, cid);
    }
  }

  expect_graph_matches_model(graph, model, names, tag_pool, true);
}

// Entities holding thousands of tags, taken in batches of every size with
// repeats inside a batch and re-adds of tags long held, between ordinary
// adds and edges.
TEST(KnowledgeGraphModelTest, TagHeavyEntitiesMatchTheModel) {
  std::mt19937_64 rng(20261213);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  const std::vector<std::string> names = {"heavy", "Heavy", "light", "", "h\u00E9"};
  std::vector<std::string> tag_pool;
  for (int i = 0; i < 3000; ++i) tag_pool.push_back("tag" + std::to_string(i));
  tag_pool.push_back("");

  KnowledgeGraph graph;
  Model model;
  for (int step = 0; step < 4000; ++step) {
    const int64_t time = pick(100);
    const auto epoch = static_cast<uint64_t>(pick(20));
    if (pick(8) == 0) {
      const std::string& from = names[pick(static_cast<int>(names.size()))];
      const std::string& to = names[pick(static_cast<int>(names.size()))];
      graph.add_edge(from, to, "r", 1.0, time, epoch, std::nullopt);
      model.add_edge(from, to, "r", 1.0, time, epoch, std::nullopt);
      continue;
    }
    // "heavy" takes most adds; batches run from none to a few hundred tags,
    // drawn from a pool that grows with the step, so early tags come back.
    const std::string& id = pick(4) == 0 ? names[pick(static_cast<int>(names.size()))] : names[0];
    std::vector<std::string> tags;
    const int batch = pick(10) == 0 ? pick(300) : pick(4);
    // Starts at 20 tags and takes in the whole pool of 3001 from step 2981 on; the empty tag, last
    // in the pool, can be drawn only from then.
    const int reach = std::min(static_cast<int>(tag_pool.size()), 20 + step);
    for (int i = 0; i < batch; ++i) tags.push_back(tag_pool[pick(reach)]);
    if (batch > 1 && pick(3) == 0) tags.push_back(tags.front());  // a repeat within the batch
    graph.add_entity(id, std::nullopt, {}, tags, time, epoch, std::nullopt);
    model.add_entity(id, std::nullopt, {}, tags, time, epoch, std::nullopt);
  }
  ASSERT_GT(model.entities["heavy"].tags.size(), 2000u);  // the heavy path was taken
  // With 20 possible epochs and no cids the capped lists cannot fill, hence false.
  expect_graph_matches_model(graph, model, names, tag_pool, false);
}

}  // namespace
}  // namespace qel
