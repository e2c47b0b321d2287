// Random sequences of adds checked against a plain model built from maps
// and lists, with the list limits applied the simple way.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/knowledge/knowledge_graph.h"
#include "knowledge_test_support.h"

namespace qel {
namespace {

struct ModelEdge {
  std::string to, relation;
  double weight;
  int64_t first_seen, last_seen;
  std::vector<Cid> evidence;
  std::vector<uint64_t> epochs;
};

struct Model {
  std::map<std::string, KnowledgeEntity> entities;
  std::map<std::string, std::vector<ModelEdge>> outgoing;
  std::map<std::string, std::vector<IncomingEdge>> incoming;

  template <class T>
  static void keep_newest(std::vector<T>& list, std::size_t cap) {
    while (list.size() > cap) list.erase(list.begin());
  }
  static void add_epoch(std::vector<uint64_t>& epochs, uint64_t epoch) {
    if (std::count(epochs.begin(), epochs.end(), epoch) == 0) epochs.push_back(epoch);
    keep_newest(epochs, 500);
  }

  void add_entity(const std::string& id, const std::optional<std::string>& type,
                  const JsonMap& attributes, const std::vector<std::string>& tags, int64_t time,
                  uint64_t epoch, const std::optional<Cid>& cid) {
    auto [it, fresh] = entities.try_emplace(id);
    KnowledgeEntity& e = it->second;
    if (fresh) {
      e.id = id;
      e.entity_type = type;
      e.first_seen = e.last_seen = time;
    }
    ++e.mention_count;
    e.last_seen = std::max(e.last_seen, time);
    for (const auto& [k, v] : attributes) e.attributes[k] = v;
    for (const std::string& t : tags)
      if (std::count(e.tags.begin(), e.tags.end(), t) == 0) e.tags.push_back(t);
    add_epoch(e.epochs, epoch);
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
      e.weight = (e.weight + weight) * 0.5;
      e.last_seen = std::max(e.last_seen, time);
      add_epoch(e.epochs, epoch);
      if (cid) {
        e.evidence.push_back(*cid);
        keep_newest(e.evidence, 100);
      }
      return;
    }
    list.push_back({to, relation, weight, time, time, {}, {epoch}});
    if (cid) list.back().evidence.push_back(*cid);
    incoming[to].push_back({from, relation});
  }
};

TEST(KnowledgeGraphModelTest, RandomAddsMatchTheModel) {
  std::mt19937_64 rng(20240613);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  const std::vector<std::string> names = {"a", "b", "C", "d", "", "e\u00E9"};
  const std::vector<std::string> tag_pool = {"t1", "t2", "T1", "x"};
  const std::vector<std::string> relations = {"r", "s"};

  KnowledgeGraph graph;
  Model model;
  for (int step = 0; step < 20000; ++step) {
    const int64_t time = pick(2000) - 1000;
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

  ASSERT_EQ(graph.entity_count(), model.entities.size());
  std::map<std::string, std::set<std::string>> carriers;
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
    EXPECT_EQ(got->epochs.size(), 500u) << id;  // the caps were reached
    EXPECT_EQ(got->source_cids.size(), 100u) << id;
    for (const std::string& t : expected.tags) carriers[t].insert(id);
  }
  for (const std::string& tag : tag_pool) {
    const std::vector<std::string> tagged = graph.tagged(tag);
    EXPECT_EQ(std::set<std::string>(tagged.begin(), tagged.end()), carriers[tag]) << tag;
    EXPECT_EQ(tagged.size(), carriers[tag].size()) << tag;
  }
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
    // Every incoming pair is one outgoing edge and the other way round.
    std::size_t into = 0;
    for (const auto& [from, list] : model.outgoing)
      for (const ModelEdge& e : list) into += e.to == id ? 1 : 0;
    EXPECT_EQ(graph.incoming_edges(id).size(), into) << id;
  }
}

}  // namespace
}  // namespace qel
