#include "core/knowledge/knowledge_query.h"

#include <unordered_map>

#include "core/hashing/seeded_text_hash.h"
#include "core/knowledge/distinct_list.h"
#include "core/knowledge/knowledge_graph.h"
#include "core/text/unicode_text.h"

namespace qel {
namespace {

constexpr double kEntityScore = 1.0;        // graph: a queried entity
constexpr double kEdgeWeightFactor = 0.5;   // graph: target of an outgoing edge
constexpr double kIncomingScore = 0.5;      // graph: entity source of an incoming edge
constexpr double kTagScore = 1.0;           // keyword: exact tag
constexpr double kIdScore = 0.8;            // keyword: id contains it
constexpr double kAttributeScore = 0.6;     // keyword: a text attribute contains it

// One channel's rows keyed by id, in the order the ids are first touched.
// The ids are views of text that outlives the table.
class ChannelRows {
 public:
  ChannelRows(RetrievalChannel channel, const SeededTextHash& hash)
      : channel_(channel), index_(0, hash) {}

  void add(std::string_view id, double score) { row(id).hit.score += score; }

  template <class Epochs>
  void add_epochs(std::string_view id, const Epochs& epochs) {
    Row& r = row(id);
    for (const uint64_t e : epochs) r.epochs.append(r.hit.epochs, e);
  }
  void add_cids(std::string_view id, const std::vector<Cid>& cids) {
    Row& r = row(id);
    for (const Cid& c : cids) r.cids.append(r.hit.packet_cids, c);
  }

  std::vector<ChannelHit> finish() {
    std::vector<ChannelHit> hits;
    hits.reserve(rows_.size());
    for (Row& r : rows_) hits.push_back(std::move(r.hit));
    sort_by_score(hits);
    return hits;
  }

 private:
  struct Row {
    ChannelHit hit;
    DistinctList<uint64_t> epochs;
    DistinctList<Cid> cids;
  };

  Row& row(std::string_view id) {
    const auto [it, fresh] = index_.try_emplace(id, rows_.size());
    if (fresh) {
      Row& created = rows_.emplace_back();
      created.hit.id.assign(id);
      created.hit.channel = channel_;
    }
    return rows_[it->second];
  }

  RetrievalChannel channel_;
  std::vector<Row> rows_;
  std::unordered_map<std::string_view, std::size_t, SeededTextHash, std::equal_to<>> index_;
};

}  // namespace

std::string_view name(RetrievalChannel channel) {
  switch (channel) {
    case RetrievalChannel::Temporal: return "temporal";
    case RetrievalChannel::Graph: return "graph";
    case RetrievalChannel::Keyword: return "keyword";
    case RetrievalChannel::Semantic: return "semantic";
  }
  return "semantic";
}

std::vector<ChannelHit> KnowledgeGraph::temporal_channel(int64_t from, int64_t to) const {
  ChannelRows rows(RetrievalChannel::Temporal, hash_);
  if (to < from) return rows.finish();
  // Both differences are taken in unsigned arithmetic, where they are exact
  // (last_seen >= from and to >= from), and only then made doubles.
  const double span =
      static_cast<double>(static_cast<uint64_t>(to) - static_cast<uint64_t>(from)) + 1.0;
  for (const StoredEntity& entity : entities_) {
    if (entity.last_seen < from || entity.first_seen > to) continue;
    const double since =
        static_cast<double>(static_cast<uint64_t>(entity.last_seen) - static_cast<uint64_t>(from));
    rows.add(entity.id, std::min(1.0, since / span));
    rows.add_epochs(entity.id, entity.epochs);
    rows.add_cids(entity.id, entity.source_cids);
  }
  return rows.finish();
}

std::vector<ChannelHit> KnowledgeGraph::graph_channel(std::span<const std::string> ids) const {
  ChannelRows rows(RetrievalChannel::Graph, hash_);
  for (const std::string& q : ids) {
    if (const StoredEntity* entity = find_entity(q)) {
      rows.add(entity->id, kEntityScore);
      rows.add_epochs(entity->id, entity->epochs);
      rows.add_cids(entity->id, entity->source_cids);
    }
    if (const EdgeSource* source = find_source(q)) {
      for (const StoredEdge& edge : source->edges) {
        rows.add(edge.to, edge.weight * kEdgeWeightFactor);
        rows.add_epochs(edge.to, edge.epochs);
        rows.add_cids(edge.to, edge.evidence_cids);
      }
    }
    if (const auto in = incoming_.find(q); in != incoming_.end()) {
      for (const EdgeRef& ref : in->second) {
        const StoredEntity* entity = find_entity(sources_[ref.source].id);
        if (entity == nullptr) continue;
        rows.add(entity->id, kIncomingScore);
        rows.add_epochs(entity->id, entity->epochs);
        rows.add_cids(entity->id, entity->source_cids);
      }
    }
  }
  return rows.finish();
}

std::vector<ChannelHit> KnowledgeGraph::keyword_channel(
    std::span<const std::string> keywords) const {
  ChannelRows rows(RetrievalChannel::Keyword, hash_);
  for (const std::string& keyword : keywords) {
    const std::string kw = to_lower(keyword);
    if (const auto tag = tag_index_.find(kw); tag != tag_index_.end()) {
      for (const uint32_t index : tag->second) {
        const StoredEntity& entity = entities_[index];
        rows.add(entity.id, kTagScore);
        rows.add_epochs(entity.id, entity.epochs);
        rows.add_cids(entity.id, entity.source_cids);
      }
    }
    for (std::size_t i = 0; i < entities_.size(); ++i) {
      const bool id_match = contains_bytes(lowered_ids_[i], kw);
      const bool text_match =
          has_text_attributes_[i] && attribute_text_contains(entities_[i].attributes, kw);
      if (!id_match && !text_match) continue;
      const StoredEntity& entity = entities_[i];
      if (id_match) {
        rows.add(entity.id, kIdScore);
        rows.add_epochs(entity.id, entity.epochs);
        rows.add_cids(entity.id, entity.source_cids);
      }
      if (text_match) {
        rows.add(entity.id, kAttributeScore);
        rows.add_epochs(entity.id, entity.epochs);
      }
    }
  }
  return rows.finish();
}

std::vector<QueryHit> KnowledgeGraph::query(const KnowledgeQuery& query) const {
  std::vector<std::vector<ChannelHit>> lists;
  if (query.time_range)
    lists.push_back(temporal_channel(query.time_range->first, query.time_range->second));
  if (!query.entities.empty()) lists.push_back(graph_channel(query.entities));
  if (!query.keywords.empty()) lists.push_back(keyword_channel(query.keywords));
  if (lists.empty()) return {};
  return fuse_reciprocal_rank(lists, query.limit, query.rrf_k);
}

std::vector<QueryHit> fuse_reciprocal_rank(const std::vector<std::vector<ChannelHit>>& lists,
                                           uint64_t limit, double rrf_k) {
  struct Fused {
    QueryHit hit;
    DistinctList<uint64_t> epochs;
    DistinctList<Cid> cids;
  };
  std::vector<Fused> fused;
  std::unordered_map<std::string_view, std::size_t, SeededTextHash, std::equal_to<>> index;
  for (const std::vector<ChannelHit>& list : lists) {
    for (std::size_t r = 0; r < list.size(); ++r) {
      const ChannelHit& row = list[r];
      const auto [it, fresh] = index.try_emplace(row.id, fused.size());
      if (fresh) fused.emplace_back().hit.id = row.id;
      Fused& f = fused[it->second];
      f.hit.score += 1.0 / ((static_cast<double>(r) + rrf_k) + 1.0);
      if (std::find(f.hit.channels.begin(), f.hit.channels.end(), row.channel) ==
          f.hit.channels.end())
        f.hit.channels.push_back(row.channel);
      f.hit.channel_scores[row.channel] = row.score;
      for (const uint64_t e : row.epochs) f.epochs.append(f.hit.epochs, e);
      for (const Cid& c : row.packet_cids) f.cids.append(f.hit.packet_cids, c);
    }
  }
  std::vector<QueryHit> hits;
  hits.reserve(fused.size());
  for (Fused& f : fused) hits.push_back(std::move(f.hit));
  sort_by_score(hits);
  if (hits.size() > limit) hits.resize(static_cast<std::size_t>(limit));
  return hits;
}

}  // namespace qel
