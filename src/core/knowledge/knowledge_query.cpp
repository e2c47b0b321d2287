#include "core/knowledge/knowledge_query.h"

#include <bit>
#include <deque>
#include <cstring>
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

// The order of `rows` by score, as sort_by_score would leave them: the
// positions are sorted, so the rows themselves never move.
template <class ScoreOf>
std::vector<std::size_t> score_order(std::size_t count, ScoreOf score_of) {
  struct Ranked {
    double score;
    std::size_t position;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(count);
  for (std::size_t i = 0; i < count; ++i) ranked.push_back({score_of(i), i});
  sort_by_score(ranked);
  std::vector<std::size_t> order;
  order.reserve(ranked.size());
  for (const Ranked& r : ranked) order.push_back(r.position);
  return order;
}

// One channel's rows keyed by id, in the order the ids are first touched.
// The ids are views of text that outlives the table.
class ChannelRows {
 public:
  ChannelRows(RetrievalChannel channel, const SeededTextHash& hash)
      : channel_(channel), index_(0, hash) {}

  // Adds `score` to the id's row with the given epochs and, when given,
  // packet identifiers, each once.
  void add(std::string_view id, double score, const std::vector<uint64_t>& epochs,
           const std::vector<Cid>* cids) {
    Row& r = row(id);
    r.hit.score += score;
    for (const uint64_t e : epochs) r.epochs.append(r.hit.epochs, e);
    if (cids != nullptr)
      for (const Cid& c : *cids) r.cids.append(r.hit.packet_cids, c);
  }

  // Room for `count` more ids without rehashing.
  void reserve(std::size_t count) { index_.reserve(rows_.size() + count); }

  std::vector<ChannelHit> finish() {
    std::vector<ChannelHit> hits;
    hits.reserve(rows_.size());
    const auto score_of = [&](std::size_t i) { return rows_[i].hit.score; };
    for (const std::size_t i : score_order(rows_.size(), score_of))
      hits.push_back(std::move(rows_[i].hit));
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
  std::deque<Row> rows_;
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
    rows.add(entity.id, std::min(1.0, since / span), entity.epochs, &entity.source_cids);
  }
  return rows.finish();
}

std::vector<ChannelHit> KnowledgeGraph::graph_channel(std::span<const std::string> ids) const {
  ChannelRows rows(RetrievalChannel::Graph, hash_);
  for (const std::string& q : ids) {
    if (const StoredEntity* entity = find_entity(q)) {
      rows.add(entity->id, kEntityScore, entity->epochs, &entity->source_cids);
    }
    if (const EdgeSource* source = find_source(q)) {
      for (const StoredEdge& edge : source->edges) {
        rows.add(edge.to, edge.weight * kEdgeWeightFactor, edge.epochs, &edge.evidence_cids);
      }
    }
    if (const auto in = incoming_.find(q); in != incoming_.end()) {
      for (const EdgeRef& ref : in->second) {
        const StoredEntity* entity = find_entity(sources_[ref.source].id);
        if (entity == nullptr) continue;
        rows.add(entity->id, kIncomingScore, entity->epochs, &entity->source_cids);
      }
    }
  }
  return rows.finish();
}

void KnowledgeGraph::ids_containing(std::string_view lowered_keyword,
                                    std::vector<uint32_t>& out) const {
  out.clear();
  const std::size_t count = entities_.size();
  if (lowered_keyword.empty()) {
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<uint32_t>(i));
    return;
  }
  const char* text = lowered_ids_.data();
  const std::size_t size = lowered_ids_.size();
  const std::size_t length = lowered_keyword.size();
  std::size_t from = 0;
  auto next_start = lowered_id_starts_.begin();
  while (size - from >= length) {
    const void* found = memmem(text + from, size - from, lowered_keyword.data(), length);
    if (found == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - text);
    // The entity holding byte `at` is the last one starting at or before it
    // (ids before it that are empty start there too).
    next_start = std::upper_bound(next_start, lowered_id_starts_.end(), at);
    const auto entity = static_cast<std::size_t>(next_start - lowered_id_starts_.begin()) - 1;
    const std::size_t end = next_start == lowered_id_starts_.end() ? size : *next_start;
    // A find running into the next id is no match, and neither is any later
    // one starting in this id: the search goes on at the next id.
    if (at + length <= end) out.push_back(static_cast<uint32_t>(entity));
    from = end;
  }
}

std::vector<ChannelHit> KnowledgeGraph::keyword_channel(
    std::span<const std::string> keywords) const {
  ChannelRows rows(RetrievalChannel::Keyword, hash_);
  std::vector<uint32_t> id_matches;
  for (const std::string& keyword : keywords) {
    const std::string kw = to_lower(keyword);
    if (const auto tag = tag_index_.find(kw); tag != tag_index_.end()) {
      for (const uint32_t index : tag->second) {
        const StoredEntity& entity = entities_[index];
        rows.add(entity.id, kTagScore, entity.epochs, &entity.source_cids);
      }
    }
    // Entities are visited in creation order: those whose id holds the
    // keyword, merged with those that have text attributes to test. The
    // names of one packet share its attribute layer, so an entity with that
    // layer alone reuses the answer found for the one before it.
    const AttributeLayer* last_layer = nullptr;
    bool last_layer_matches = false;
    const auto text_matches = [&](const AttributeLayers& layers) {
      if (layers.size() != 1) return attribute_text_contains(layers, kw);
      if (layers.front().get() != last_layer) {
        last_layer = layers.front().get();
        last_layer_matches = attribute_text_contains(layers, kw);
      }
      return last_layer_matches;
    };
    const auto visit = [&](std::size_t i, bool id_match, bool has_text) {
      const bool text_match = has_text && text_matches(entities_[i].attributes);
      if (!id_match && !text_match) return;
      const StoredEntity& entity = entities_[i];
      // Attribute matches bring the entity's epochs but none of its packets.
      if (id_match) rows.add(entity.id, kIdScore, entity.epochs, &entity.source_cids);
      if (text_match) rows.add(entity.id, kAttributeScore, entity.epochs, nullptr);
    };
    ids_containing(kw, id_matches);
    rows.reserve(id_matches.size());
    std::size_t next = 0;
    for (std::size_t word = 0; word < text_attribute_bits_.size(); ++word) {
      for (uint64_t bits = text_attribute_bits_[word]; bits != 0; bits &= bits - 1) {
        const std::size_t i = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        for (; next < id_matches.size() && id_matches[next] < i; ++next)
          visit(id_matches[next], true, false);
        const bool id_match = next < id_matches.size() && id_matches[next] == i;
        if (id_match) ++next;
        visit(i, id_match, true);
      }
    }
    for (; next < id_matches.size(); ++next) visit(id_matches[next], true, false);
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
  std::deque<Fused> fused;
  std::unordered_map<std::string_view, std::size_t, SeededTextHash, std::equal_to<>> index;
  std::size_t rows = 0;
  for (const std::vector<ChannelHit>& list : lists) rows += list.size();
  index.reserve(rows);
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
  // Only the hits that make the cut are moved out.
  const auto score_of = [&](std::size_t i) { return fused[i].hit.score; };
  const std::vector<std::size_t> order = score_order(fused.size(), score_of);
  const std::size_t kept = static_cast<std::size_t>(std::min<uint64_t>(order.size(), limit));
  std::vector<QueryHit> hits;
  hits.reserve(kept);
  for (std::size_t n = 0; n < kept; ++n) hits.push_back(std::move(fused[order[n]].hit));
  return hits;
}

}  // namespace qel
